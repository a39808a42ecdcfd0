#include "framework/gtk/navigation.hpp"

#include <cstdio>
#include <exception>

#include "framework/app.hpp"

namespace qm::fw::gtk_backend {

namespace {

std::string scheme_of(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());  // lower-cased, static
  return scheme ? scheme : "";
}

bool ask_hook(const NavigationHandler& hook, const std::string& url) {
  if (!hook) return true;
  try {
    return hook(url);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "navigation handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "navigation handler failed\n");
  }
  return false;  // a failing hook never lets a navigation through
}

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

NavigationRoute navigation_route(const std::string& url) {
  const std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == local_asset_scheme) return NavigationRoute::AtResponse;
  if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationRoute::EngineInternal;
  return NavigationRoute::PrivateScheme;
}

bool allow_private_scheme_navigation(const std::string&) { return false; }

gboolean decide_navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  const NavigationHandler& hook) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const std::string url = request_uri(webkit_navigation_action_get_request(action));
      if (navigation_route(url) != NavigationRoute::PrivateScheme) return FALSE;
      if (allow_private_scheme_navigation(url)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No page opens windows of its own.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
      if (ask_hook(hook, url)) return FALSE;  // WebKit's default: show it when it can
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace qm::fw::gtk_backend
