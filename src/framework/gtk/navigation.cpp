#include "framework/gtk/navigation.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/gtk/navigation_messages.hpp"
#include "framework/navigation_hook.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr std::size_t remembered_actions = 32;

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The guard has recorded the denial: the engine may go on, a top-level request stops there.
// Unanswered (no guard in the web process), or with no room left for it, nothing of the
// navigation goes on.
void guard_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* decision = static_cast<WebKitPolicyDecision*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool recorded = false;
  if (reply) {
    g_object_ref_sink(reply);
    recorded = std::strcmp(webkit_user_message_get_name(reply), deny_message) == 0;
    g_object_unref(reply);
  } else {
    g_error_free(error);
  }
  if (recorded) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  g_object_unref(decision);
}

// A navigation to offer once the top document's focus is known.
struct FocusedOffer {
  NavigationHandler hook;
  NavigationRequest request;
};

bool is_frame_element(const char* name) {
  for (const char* frame : {"iframe", "frame", "object", "embed"}) {
    if (std::strcmp(name, frame) == 0) return true;
  }
  return false;
}

void focus_read(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FocusedOffer> offer(static_cast<FocusedOffer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    g_error_free(error);  // the page went away: nothing to act for
    return;
  }
  gchar* name = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const bool from_frame = name == nullptr || is_frame_element(name);
  g_free(name);
  g_object_unref(value);
  if (!from_frame) (void)ask_navigation_hook(offer->hook, offer->request);
}

}  // namespace

NavigationGate::NavigationGate(NavigationHandler hook, std::function<void(const NewWindowRequest&)> new_window)
    : hook_(std::move(hook)), new_window_(std::move(new_window)) {}

NavigationGate::Seen NavigationGate::seen_for(const std::string& url, bool forget) {
  // The latest action for the URL is the navigation at hand; older ones (a
  // frame's, or a redirect the network refused) say nothing about it.
  Seen seen;
  for (auto it = actions_.begin(); it != actions_.end();) {
    if (it->url != url) {
      ++it;
      continue;
    }
    seen = {it->user_gesture, it->redirect};
    it = forget ? actions_.erase(it) : it + 1;
  }
  return seen;
}

gboolean NavigationGate::decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string url = request_uri(webkit_navigation_action_get_request(action));
      const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
      const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
      actions_.push_back({url, gesture, redirect});
      if (actions_.size() > remembered_actions) actions_.pop_front();
      // A scheme no one serves sends nothing; its main-frame failure is offered.
      const NavigationRoute route = navigation_route(url);
      if (route == NavigationRoute::PrivateScheme) return FALSE;
      const NavigationRequest asked{url, redirect ? NavigationStage::Redirect : NavigationStage::BeforeRequest,
                                    redirect, gesture, true};
      if (ask_navigation_hook(hook_, asked)) return FALSE;
      if (route == NavigationRoute::EngineInternal) {
        // The engine makes it without a request, so there is none to hold back: it does not happen.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      g_object_ref(decision);
      webkit_web_view_send_message_to_page(view, webkit_user_message_new(deny_message, g_variant_new_string(url.c_str())),
                                           nullptr, guard_answered, decision);
      return TRUE;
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
      responded_ = url;
      const NavigationRequest request{url, NavigationStage::Response, redirected_, seen_for(url, true).user_gesture};
      if (ask_navigation_hook(hook_, request)) return FALSE;  // WebKit's default: show it when it can
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool NavigationGate::page_message(WebKitUserMessage* message) {
  if (std::strcmp(webkit_user_message_get_name(message), denied_message) != 0) return false;
  GVariant* body = webkit_user_message_get_parameters(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sb)"))) return true;
  const char* url = nullptr;
  gboolean redirected = FALSE;
  g_variant_get(body, "(&sb)", &url, &redirected);
  // Cancelled in the web process already; the hook acts on its denial.
  const NavigationStage stage = redirected ? NavigationStage::Redirect : NavigationStage::BeforeRequest;
  (void)ask_navigation_hook(hook_, {url, stage, redirected != FALSE, seen_for(url, true).user_gesture});
  return true;
}

void NavigationGate::load_committed(const std::string& uri) {
  const bool asked = responded_ == uri;
  responded_.clear();
  // The engine's own documents have no response to decide; the top frame's
  // commit is where the hook learns of them (its answer was given before).
  if (asked || navigation_route(uri) != NavigationRoute::EngineInternal) return;
  (void)ask_navigation_hook(hook_, {uri, NavigationStage::Response, false, seen_for(uri, true).user_gesture});
}

void report_missing_guard(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_regular_file(folder / guard_module, error)) return;
  std::fprintf(stderr,
               "navigation: the navigation guard %s is missing; every denied navigation is refused, and none is acted "
               "on\n",
               (folder / guard_module).c_str());
}

bool NavigationGate::program_navigation(const std::string& url) {
  if (!ask_navigation_hook(hook_, {url, NavigationStage::BeforeRequest, false, false})) return false;
  return navigation_route(url) != NavigationRoute::PrivateScheme;  // nothing would show it
}

bool NavigationGate::main_frame_failed(WebKitWebView* view, const std::string& uri, const GError* error) {
  if (!error || !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) return false;
  if (uri == held_back_uri) return true;  // the guard's; its report speaks for it
  if (navigation_route(uri) != NavigationRoute::PrivateScheme) return false;
  // Nothing was requested; the answer changes nothing, since nothing could show it.
  const Seen seen = seen_for(uri, true);
  // A frame's `target=_top` link leads the top frame here too, and nothing the
  // engine tells of the navigation says so. The top document's focus does: a
  // click in a frame leaves it on the frame's element. So the hook is offered
  // the navigation once the focus has been read, and only when it is not there.
  // Not told apart: a frame that cancels the mouse press, so the focus stays
  // out of it, and a frame the user clicked once navigating later from script.
  auto offer = std::make_unique<FocusedOffer>(
      FocusedOffer{hook_, {uri, NavigationStage::BeforeRequest, seen.redirect, seen.user_gesture}});
  webkit_web_view_evaluate_javascript(view, "document.activeElement ? document.activeElement.localName : ''", -1,
                                      nullptr, nullptr, nullptr, focus_read, offer.release());
  return true;
}

}  // namespace qm::fw::gtk_backend
