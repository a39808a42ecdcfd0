/*
 * Carries sign-in links from the system to the page in window `main`. They arrive by two ways, the
 * arguments of a later launch and the deep-link event, and both end in forward_auth_callback,
 * which checks the prefix, brings the window forward and runs a script if the page is a trusted
 * one. The script checks location.origin once more, because the page may change before it runs.
 */
#include "shell/sign_in_links.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/url.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "shell/product_pages.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view link_prefix = "quillmar://";

bool is_sign_in_link(const std::string& text) { return text.size() >= link_prefix.size() && text.starts_with(link_prefix); }

// The link a later launch brings: the first argument that is one.
std::vector<std::string>::const_iterator first_sign_in_link(const std::vector<std::string>& argv) {
  return std::find_if(argv.begin(), argv.end(), is_sign_in_link);
}

void bring_forward(fw::Window& main) {
  (void)main.unminimize();
  (void)main.show();
  (void)main.set_focus();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Goes on after the inserted text, so a replacement is not searched again. `from` must not be
  // empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A JSON string is a JavaScript string literal; the two line separators are
// escaped as well, for engines that end a literal at them.
std::string string_literal(const std::string& text) {
  auto literal = json::write(json::Value(text));
  // An empty literal keeps the script well formed when the text cannot be written as JSON.
  if (!literal) return "\"\"";
  return replace_all(replace_all(std::move(literal).value(), "\u2028", "\\u2028"), "\u2029", "\\u2029");
}

}  // namespace

std::string auth_callback_script(const std::string& link) {
  // The `&&` in the script makes it do nothing on a page that has not defined the callback.
  return "(()=>{if(!" + trusted_origins_array() +
         ".includes(location.origin))return;"
         "window.__quillmarAuthCallback && window.__quillmarAuthCallback(" +
         string_literal(link) + ");})();";
}

void forward_auth_callback(fw::Window& main, const std::string& link) {
  if (!is_sign_in_link(link)) return;
  bring_forward(main);
  // Tested after the window has come forward: the user sees the window even when its page does not
  // get the link.
  if (!config::is_trusted_product_url(main.url())) return;
  (void)main.eval(auth_callback_script(link));
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string&) {
  fw::require_main_thread(app);
  auto main = app.get_window(config::main_window);
  if (!main) return;
  // A later launch brings the window forward even without a link.
  bring_forward(*main);
  if (auto link = first_sign_in_link(argv); link != argv.end()) forward_auth_callback(*main, *link);
}

std::vector<std::string> handed_over_arguments(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  std::vector<std::string> handed{argv.front()};
  if (auto link = first_sign_in_link(argv); link != argv.end() && link != argv.begin()) handed.push_back(*link);
  return handed;
}

// All or nothing: links are collected first and forwarded after the loop, so one element that is
// no string or no URL drops the whole payload.
void on_auth_deep_link(fw::AppHandle& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& element : payload) {
    if (!element.is_string()) return;
    auto url = Url::parse(element.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(url.value().str());
  }
  auto main = app.get_window(config::main_window);
  if (!main) return;
  for (const auto& link : links) forward_auth_callback(*main, link);
}

void register_sign_in_links(fw::AppHandle& app) {
  // The listener below is added even if the scheme cannot be registered.
  if (auto scheme = app.url_scheme()) (void)scheme->register_scheme(sign_in_scheme);
  app.events().listen(fw::deep_link_event, [weak = app.weak_handle()](const nlohmann::json& payload) {
    if (auto app = weak.lock()) on_auth_deep_link(*app, payload);
  });
}

}  // namespace qm::shell
