#include "framework/gtk/navigation.hpp"

#include "framework/navigation_hook.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr std::size_t kRememberedActions = 32;

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

NavigationGate::NavigationGate(NavigationHandler hook, std::function<void(const NewWindowRequest&)> new_window)
    : hook_(std::move(hook)), new_window_(std::move(new_window)) {}

bool NavigationGate::gesture_for(const std::string& url, bool forget) {
  bool seen = false;
  bool all_gestures = true;
  for (auto it = actions_.begin(); it != actions_.end();) {
    if (it->url != url) {
      ++it;
      continue;
    }
    seen = true;
    all_gestures = all_gestures && it->user_gesture;
    it = forget ? actions_.erase(it) : it + 1;
  }
  return seen && all_gestures;
}

gboolean NavigationGate::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Any frame's: remembered for the gesture, decided later where frames can be told apart.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      actions_.push_back({request_uri(webkit_navigation_action_get_request(action)),
                          webkit_navigation_action_is_user_gesture(action) != FALSE});
      if (actions_.size() > kRememberedActions) actions_.pop_front();
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      webkit_policy_decision_ignore(decision);
      new_window_({request_uri(webkit_navigation_action_get_request(action)),
                   webkit_navigation_action_is_user_gesture(action) != FALSE});
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
      if (!refused_.empty() && url == refused_) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      const NavigationRequest request{url, NavigationStage::Response, redirected_, gesture_for(url, true)};
      if (ask_navigation_hook(hook_, request)) return FALSE;  // WebKit's default: show it when it can
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool NavigationGate::program_navigation(const std::string& url) {
  if (!ask_navigation_hook(hook_, {url, NavigationStage::BeforeRequest, false, false})) return false;
  return navigation_route(url) != NavigationRoute::PrivateScheme;  // nothing would show it
}

bool NavigationGate::main_frame_redirected(const std::string& url) {
  redirected_ = true;
  if (ask_navigation_hook(hook_, {url, NavigationStage::Redirect, true, gesture_for(url, false)})) return true;
  refused_ = url;
  return false;
}

bool NavigationGate::main_frame_failed(const std::string& uri, const GError* error) {
  if (!error || !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) return false;
  if (navigation_route(uri) != NavigationRoute::PrivateScheme) return false;
  // Nothing was requested; the answer changes nothing, since nothing could show it.
  (void)ask_navigation_hook(hook_, {uri, NavigationStage::BeforeRequest, false, gesture_for(uri, true)});
  return true;
}

}  // namespace qm::fw::gtk_backend
