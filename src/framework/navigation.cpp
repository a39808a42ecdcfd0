/*
 * Sorts a navigation by its URL's scheme and puts it to the program's hook. once_per_url builds
 * such a hook from two functions. An approval given before the response is remembered and spent by
 * the next response, so one URL is not put to the policy twice.
 */
#include <memory>
#include <optional>

#include "common/guarded.hpp"
#include "framework/local_asset.hpp"
#include "framework/navigation_hook.hpp"

namespace qm::fw {

const char* navigation_stage_name(NavigationStage stage) {
  switch (stage) {
    case NavigationStage::BeforeRequest: return "before-request";
    case NavigationStage::Redirect: return "redirect";
    case NavigationStage::Response: return "response";
  }
  return "?";
}

NavigationRoute navigation_route(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (scheme == "http" || scheme == "https" || scheme == local_asset_scheme) return NavigationRoute::AtResponse;
  if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationRoute::EngineInternal;
  return NavigationRoute::PrivateScheme;
}

bool ask_navigation_hook(const NavigationHandler& hook, const NavigationRequest& request) {
  if (!hook) return true;
  // Starts as a denial, so a hook that throws before answering leaves it denied.
  bool allowed = false;
  run_guarded("the navigation handler", [&] { allowed = hook(request); });
  return allowed;
}

NavigationHandler once_per_url(std::function<bool(const std::string& url)> policy,
                               std::function<bool(const std::string& url)> answer) {
  // Main thread only, like the hook itself.
  auto allowed_so_far = std::make_shared<std::optional<std::string>>();
  // A std::function can be copied; through the shared pointer all copies see the same remembered
  // URL.
  return [policy = std::move(policy), answer = std::move(answer), allowed_so_far](const NavigationRequest& request) {
    if (request.answer_only) return answer(request.url);
    auto& last = *allowed_so_far;
    if (request.stage == NavigationStage::Response) {
      const bool decided = last && *last == request.url;
      // Cleared on a match or not: an approval covers one response, and a second one for the same
      // URL asks the policy again.
      last.reset();
      return decided || policy(request.url);
    }
    // Cleared before the policy runs, so a refusal or an exception leaves no older approval
    // behind.
    last.reset();
    if (!policy(request.url)) return false;
    last = request.url;
    return true;
  };
}

}  // namespace qm::fw
