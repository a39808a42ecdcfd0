// The per-window navigation hook on WebKitGTK.
//
// WebKit asks for a navigation-action decision for iframe navigations too, with
// nothing that tells them from top-level ones, so the hook is never asked
// there. It is asked only where the engine speaks of the main frame alone:
// - BeforeRequest: a navigation the program starts itself, before it is handed
//   to the engine; and a top-level URL of a scheme no one serves (such as
//   "quillmar-tarn://show"), which the engine reports as a main-frame load
//   that failed before any request (an iframe's fails unreported);
// - Redirect: the main frame's server redirect (load-changed REDIRECTED);
//   denied, the load is stopped before its response is shown;
// - Response: the main frame's main resource (is_main_frame_main_resource).
// Whether a gesture started it comes from the navigation actions seen for the
// same URL; an iframe's action for that URL without a gesture makes it false.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/window.hpp"

namespace qm::fw::gtk_backend {

class NavigationGate {
 public:
  NavigationGate(NavigationHandler hook, std::function<void(const NewWindowRequest&)> new_window);

  // The body of WebKitWebView::decide-policy. TRUE when the decision was taken here.
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // A navigation the program starts. true: hand it to the engine.
  bool program_navigation(const std::string& url);
  void load_started() {
    redirected_ = false;
    refused_.clear();
  }
  // The main frame was redirected to `url`. false: stop the load.
  bool main_frame_redirected(const std::string& url);
  // A main-frame load failed. true when it was a URL no one serves (offered to the hook here).
  bool main_frame_failed(const std::string& uri, const GError* error);

 private:
  bool gesture_for(const std::string& url, bool forget);

  const NavigationHandler hook_;
  const std::function<void(const NewWindowRequest&)> new_window_;
  struct Action {
    std::string url;
    bool user_gesture;
  };
  std::deque<Action> actions_;  // recent navigation actions of every frame, bounded
  bool redirected_ = false;
  // Denied at a redirect: the load is stopped, but its response may already be on its way.
  std::string refused_;
};

}  // namespace qm::fw::gtk_backend
