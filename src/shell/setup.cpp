/*
 * Brings up the parts of the running program in a fixed order and gives window `main` its
 * geometry. setup_app registers the shortcuts first, because their outcomes go into the window's
 * scripts; then it creates `main`, restores, corrects and shows it, and goes on to the other
 * windows, the sign-in links, the menu and the tray. A step that returns an error ends the setup,
 * while a failed restore or fit does not.
 */
#include "shell/setup.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/window_state.hpp"
#include "shell/app_menu.hpp"
#include "shell/main_scripts.hpp"
#include "shell/messages.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/sign_in_links.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "shell/work_area_fit.hpp"

namespace qm::shell {

namespace {

// Restored at start: size, position, maximized and fullscreen.
constexpr std::uint32_t main_restore_flags = fw::state_flags::size | fw::state_flags::position |
                                              fw::state_flags::maximized | fw::state_flags::fullscreen;

// A query that fails counts as "no".
bool answered_yes(const Result<bool>& answer) { return answer.ok() && answer.value(); }

// Any failure ends the fit with its error text; the caller then maximizes.
Result<void> try_fit_main_window(fw::AppHandle& app, fw::Window& main) {
  auto current = main.current_monitor();
  if (!current) return current.error();
  std::optional<fw::Monitor> monitor = current.value();
  // Having no current monitor is not an error; the primary one stands in. With neither, the window
  // is maximized and the fit counts as done.
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) {
    (void)main.maximize();
    return {};
  }

  auto inner = main.inner_size();
  if (!inner) return inner.error();
  auto outer = main.outer_size();
  if (!outer) return outer.error();
  auto position = main.outer_position();
  if (!position) return position.error();
  auto scale = main.scale_factor();
  if (!scale) return scale.error();

  const auto& area = monitor->work_area;
  auto fit = fit_window_to_work_area(
      WorkArea{area.position.x, area.position.y, area.size.width, area.size.height},
      WindowGeometry{inner.value().width, inner.value().height, outer.value().width, outer.value().height,
                     position.value().x, position.value().y, scale.value()});
  // No fit for this work area also counts as success, so fit_main_window prints no line for it.
  if (!fit) {
    (void)main.maximize();
    return {};
  }

  // Set before the early return below, so that a maximized or fullscreen window gets its minimum
  // size too.
  if (auto r = main.set_min_size(fw::Size{fw::PhysicalSize{fit->min_width, fit->min_height}}); !r) return r;
  auto fullscreen = main.is_fullscreen();
  if (!fullscreen) return fullscreen.error();
  auto maximized = main.is_maximized();
  if (!maximized) return maximized.error();
  // Such a window keeps its size and place: the fit is for a normal window.
  if (fullscreen.value() || maximized.value()) return {};

  const fw::PhysicalSize size{fit->width, fit->height};
  if (size != inner.value()) {
    if (auto r = main.set_size(fw::Size{size}); !r) return r;
  }
  const fw::PhysicalPosition place{fit->x, fit->y};
  if (place != position.value()) {
    if (auto r = main.set_position(fw::Position{place}); !r) return r;
  }
  return {};
}

}  // namespace

fw::CloseRequestHandler exit_on_close(std::weak_ptr<fw::AppHandle> weak) {
  return [weak = std::move(weak)](fw::Window&) {
    auto app = weak.lock();
    // Without the app there is no exit to ask for, so the window just closes.
    if (!app) return fw::CloseAnswer::Close;
    // The exit saves window main's state, so the window stays until then.
    app->request_exit(0);
    return fw::CloseAnswer::Keep;
  };
}

// Replaces a size that is too small for the page with 1440 x 900, in logical pixels. A maximized
// or fullscreen window is left alone, and so is one whose size or scale cannot be read.
void reset_small_main_window(fw::Window& main) {
  auto inner = main.inner_size();
  auto scale = main.scale_factor();
  if (!inner || !scale) return;
  if (answered_yes(main.is_maximized()) || answered_yes(main.is_fullscreen())) return;
  const double s = scale.value();
  // Keeps zero, negative, infinite and NaN scales out of the divisions below.
  if (!std::isfinite(s) || !(s > 0)) return;
  const double w = inner.value().width, h = inner.value().height;
  // The sizes are physical and the limits logical; the added pixel forgives rounding. At scale 1.5
  // a width of 1535 passes, as 1536 / 1.5 = 1024, while 1534 gives about 1023.3 and is reset.
  if ((w + 1) / s < 1024 || (h + 1) / s < 768) {
    if (main.set_size(fw::Size{fw::LogicalSize{1440, 900}})) (void)main.center();
  }
}

// A failure here is reported and answered by maximizing, so the setup goes on with a usable
// window.
void fit_main_window(fw::AppHandle& app, fw::Window& main) {
  auto fitted = try_fit_main_window(app, main);
  if (fitted) return;
  std::fprintf(stderr, "%s%s\n", messages::work_area_fit_line, fitted.error().message.c_str());
  (void)main.maximize();
}

Result<void> setup_app(fw::AppHandle& app, const fw::Lifecycle& lifecycle, const PageModules& modules) {
  // Steps 1-2: the global-shortcut service and its two shortcuts.
  auto registered = register_global_shortcuts(app);
  if (!registered) return registered.error();
  const ShortcutOutcomes shortcuts = registered.value();

  // A failure here ends the setup before window `main` exists.
  if (auto before = lifecycle.run_setup_stage(fw::SetupStage::BeforeWindows, app); !before) return before;

  // Step 3: window `main` with its two initialization scripts.
  auto main_config = main_window_config(assemble_main_scripts(shortcuts, modules));
  // The listeners and handlers go into the config, not onto the finished window, so they are in
  // place from its first page load. They get weak handles where they need the app, so the window
  // does not keep it alive.
  main_config.page_load_listeners = lifecycle.main_page_listeners(app);
  main_config.on_navigation = main_navigation_handler(app.weak_handle());
  main_config.on_close_request = exit_on_close(app.weak_handle());
  auto created = app.create_window(std::move(main_config));
  if (!created) return created.error();
  fw::Window& main = *created.value();

  // Step 4: the saved geometry, when there is one.
  if (auto* window_state = app.window_state()) (void)window_state->restore(main, main_restore_flags);

  // Steps 5-7: placement, then show.
  reset_small_main_window(main);
  // Follows the reset, so that the 1440 x 900 it may have set is checked against the work area as
  // well.
  fit_main_window(app, main);
  if (auto shown = main.show(); !shown) return shown;

  // Step 8: the managed values (capture's state).
  if (auto state = lifecycle.run_setup_stage(fw::SetupStage::ManagedState, app); !state) return state;

  // Step 9: the other windows (the overlay's State, window `tarn-overlay` and its presentation thread).
  if (auto windows = lifecycle.run_setup_stage(fw::SetupStage::OtherWindows, app); !windows) return windows;

  // Steps 10-11: the URL scheme and its listener.
  register_sign_in_links(app);

  // Steps 12-13: the application menu, then the tray icon.
  if (auto menu = app.set_app_menu(app_menu()); !menu) return menu;
  return add_tray_icon(app);
}

}  // namespace qm::shell
