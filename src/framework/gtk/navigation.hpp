// The per-window navigation hook on WebKitGTK.
//
// WebKit asks for a navigation-action decision before each request of a
// navigation and again at each server redirect before the redirected request
// is sent, but it asks for iframe navigations too, with nothing that tells
// them from top-level ones. So the hook only answers there (answer_only).
// "Allow" lets the engine go on. "Deny" is first handed to the navigation
// guard in the web process (web_extension/), which tells the main frame's
// document request from a frame's and holds back only the former, before it
// leaves; the guard's report is then offered to the hook to act on. A frame
// goes on as if nothing had been asked, unless the guard's list is full: then
// the navigation does not happen, frame or top.
// The hook is also asked, to act, at:
// - BeforeRequest: a navigation the program starts itself, and a top-level
//   URL of a scheme no one serves (such as "quillmar-tarn://show"), which the
//   engine reports as a main-frame load that failed before any request (not
//   when a frame's link led there: the top document's focus is then in it);
// - Response: the main frame's main resource (is_main_frame_main_resource),
//   and the main frame's commit of a document the engine makes itself
//   (about:, data:, blob:), which sends no request; its answer was asked at
//   the action, where a denial stops it (frame or not).
// Whether a gesture or a redirect led there comes from the latest navigation
// action seen for the same URL.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/window.hpp"

namespace qm::fw::gtk_backend {

class NavigationGate {
 public:
  NavigationGate(NavigationHandler hook, std::function<void(const NewWindowRequest&)> new_window);

  // The body of WebKitWebView::decide-policy. TRUE when the decision was taken here.
  gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // A navigation the program starts. true: hand it to the engine.
  bool program_navigation(const std::string& url);
  void load_started() { redirected_ = false; }
  void main_frame_redirected() { redirected_ = true; }
  // The main frame committed `uri`: the engine's own documents are offered here.
  void load_committed(const std::string& uri);
  // A main-frame load failed. true when it was a URL no one serves: offered to
  // the hook here, unless the top document's focus is in a frame.
  bool main_frame_failed(WebKitWebView* view, const std::string& uri, const GError* error);
  // A message from the web process. true when it was the guard's.
  bool page_message(WebKitUserMessage* message);

 private:
  struct Seen {
    bool user_gesture = false;
    bool redirect = false;
  };
  Seen seen_for(const std::string& url, bool forget);

  const NavigationHandler hook_;
  const std::function<void(const NewWindowRequest&)> new_window_;
  struct Action {
    std::string url;
    bool user_gesture;
    bool redirect;
  };
  std::deque<Action> actions_;  // recent navigation actions of every frame, bounded
  bool redirected_ = false;
  std::string responded_;  // the main frame's latest response asked of the hook, until its commit
};

// One line on stderr when the guard is not in `folder`.
void report_missing_guard(const std::filesystem::path& folder);

}  // namespace qm::fw::gtk_backend
