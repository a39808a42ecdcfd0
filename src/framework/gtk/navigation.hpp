// The per-window navigation hook on WebKitGTK.
//
// WebKit asks for a navigation-action decision for iframe navigations too, with
// nothing that tells them from top-level ones; the response decision does
// (is_main_frame_main_resource). So every URL that gets a response (http,
// https, the local asset origin) is decided at the response of the main frame's
// main resource, where an iframe can never reach the hook. Other schemes never
// get a response: they are settled at the navigation action, and since that
// cannot tell frames apart they never reach the hook from there. Documents the
// engine makes itself (about:blank, about:srcdoc, data:, blob:) pass that
// stage, since pages frame them all the time; where they load as a main frame
// with a response, the hook still decides.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "framework/window.hpp"

namespace qm::fw::gtk_backend {

enum class NavigationRoute {
  AtResponse,      // http, https, local asset: the hook decides at the main-frame response
  EngineInternal,  // about:, data:, blob: documents made by the engine or the page itself
  PrivateScheme,   // anything else: no response ever comes
};
NavigationRoute navigation_route(const std::string& url);

// Where navigations to private schemes (say "quillmar-tarn://show") are to be
// handled. Denied, unseen by the hook, for now.
bool allow_private_scheme_navigation(const std::string& url);

// The body of WebKitWebView::decide-policy. TRUE when the decision was taken here.
gboolean decide_navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  const NavigationHandler& hook);

}  // namespace qm::fw::gtk_backend
