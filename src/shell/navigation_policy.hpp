// The navigation policy of window `main`: it keeps the window on the
// product's application pages, sends sign-in pages to the system browser,
// turns the private `quillmar-tarn` links into native actions and resets the
// assistant overlay whenever the main page really changes. The framework asks
// it for top-level navigations only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/app.hpp"

namespace qm::shell {

// What the policy sets going in the overlay besides its answer. Each runs on
// the main thread.
struct NavigationEffects {
  std::function<void(fw::AppHandle& app, bool voice)> open_overlay;  // `quillmar-tarn://show`
  std::function<void(fw::AppHandle& app)> end_presentation;          // `quillmar-tarn://main`, first
  std::function<void(fw::AppHandle& app)> reset_for_page_change;     // a page change
};

// The overlay's own entry points.
NavigationEffects overlay_navigation_effects();

// Main thread, inside the navigation's decision. true: the navigation goes on.
// It never navigates `main` itself: the login redirect, the overlay's opening
// and bringing `main` forward happen after it has answered.
bool on_main_navigation(fw::AppHandle& app, const std::string& url, const NavigationEffects& effects);

// The answer of on_main_navigation, without acting on it.
bool main_navigation_allowed(const std::string& url);

// The hook for window `main`: each URL of a navigation is decided once.
fw::NavigationHandler main_navigation_handler(std::weak_ptr<fw::AppHandle> app,
                                              NavigationEffects effects = overlay_navigation_effects());

}  // namespace qm::shell
