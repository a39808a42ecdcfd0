// The navigation policy of window `main`: it keeps the window on the
// product's application pages, sends sign-in pages to the system browser,
// turns the private `quillmar-tarn` links into native actions and resets the
// assistant overlay whenever the main page really changes. The framework asks
// it for top-level navigations only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"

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

// The browser openings of one window: any page can deny itself navigations
// in a loop, so those that no user gesture started open the browser at most
// once a second, and the rest in that second are dropped.
class BrowserPace {
 public:
  // true: this opening goes ahead.
  bool admit(bool user_gesture, MonotonicTime now);

 private:
  std::optional<MonotonicTime> last_;
};

// What the hook knows of a navigation beyond its URL.
struct NavigationContext {
  bool user_gesture = true;
  BrowserPace* pace = nullptr;  // none: every opening goes ahead
};

// Main thread, inside the navigation's decision. true: the navigation goes on.
// It never navigates `main` itself: the login redirect, the overlay's opening
// and bringing `main` forward happen after it has answered.
bool on_main_navigation(fw::AppHandle& app, const std::string& url, const NavigationEffects& effects,
                        const NavigationContext& context = {});

// The answer of on_main_navigation, without acting on it.
bool main_navigation_allowed(const std::string& url);

// The hook for window `main`: each URL of a navigation is decided once.
fw::NavigationHandler main_navigation_handler(std::weak_ptr<fw::AppHandle> app,
                                              NavigationEffects effects = overlay_navigation_effects());

}  // namespace qm::shell
