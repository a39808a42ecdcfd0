/*
 * Turns two global key combinations into one action per press. register_global_shortcuts adds the
 * service with its handler and asks for both keys; on_global_shortcut drops repeats, notes the
 * monitor under the cursor and posts to the main thread. There dispatch_desktop_shortcut opens the
 * overlay or, without an overlay window, brings window `main` forward and calls its page. The
 * handler and the posted steps share one ShortcutKeys through a shared_ptr, with the flags behind
 * a mutex and the request id atomic.
 */
#include "shell/shortcuts.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/url.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "os/os.hpp"
#include "overlay/opening.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

namespace {

// True from a press until the matching release: a held key repeats its press.
struct PressedFlags {
  bool search = false;
  bool voice = false;
};

// What the key handler keeps for the life of the service.
struct ShortcutKeys {
  PoisonableMutex<PressedFlags> pressed;
  // Ids of the requests delivered to the page: from 1, without gaps.
  std::atomic<std::uint64_t> next_request_id{1};
};

// The page hears of a shortcut only on the product's own https hosts.
bool page_may_receive(const fw::Window& main) {
  auto url = Url::parse(main.url());
  if (!url || url.value().scheme() != "https") return false;
  const std::string& host = url.value().host();
  // The whole host must be equal, so a subdomain of a product host does not count.
  return host == config::product_host() || host == config::www_host() || host == config::dev_host();
}

// Where a window of `size` starts when centred in `room` from `origin`; one
// larger than the room starts at its origin.
std::int32_t centred(std::int32_t origin, std::uint32_t room, std::uint32_t size) {
  // Worked out in 64 bits, so that neither the difference nor the sum can overflow. With origin
  // 100, room 1920 and size 1200 the spare is 360 and the window starts at 460. The spare is not
  // negative, so only the upper end needs a limit.
  const std::int64_t spare = room > size ? (std::int64_t{room} - size) / 2 : 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(origin + spare, std::numeric_limits<std::int32_t>::max()));
}

void bring_main_forward(fw::Window& main, const std::optional<fw::Monitor>& monitor) {
  (void)main.unminimize();
  // Without a known monitor the window stays where it is and is only shown and focused.
  if (monitor) {
    if (auto fullscreen = main.is_fullscreen(); fullscreen && fullscreen.value()) (void)main.set_fullscreen(false);
    if (auto maximized = main.is_maximized(); maximized && maximized.value()) (void)main.unmaximize();
    // Read after leaving fullscreen and maximized, as the window is centred by its normal size.
    if (auto outer = main.outer_size()) {
      const fw::PhysicalRect& area = monitor->work_area;
      (void)main.set_position(fw::Position{
          fw::PhysicalPosition{centred(area.position.x, area.size.width, outer.value().width),
                               centred(area.position.y, area.size.height, outer.value().height)}});
    }
  }
  (void)main.show();
  (void)main.set_focus();
}

// Main thread: the action of one press.
void dispatch_desktop_shortcut(fw::AppHandle& app, const std::optional<fw::Monitor>& monitor, bool voice,
                               ShortcutKeys& keys) {
  // An existing overlay window takes the press; window `main` is then neither moved nor told.
  if (app.get_window(config::overlay_window)) {
    overlay::open_tarn_overlay(app, voice);
    return;
  }
  auto main = app.get_window(config::main_window);
  if (!main) return;
  const bool to_page = page_may_receive(*main);
  bring_main_forward(*main, monitor);
  // The window has come forward by now even if its page may not hear of the shortcut.
  if (!to_page) return;

  // The id is taken only here, so a press that the page may not hear uses none up. fetch_add
  // returns the old value, which makes the first id 1. A clock set before 1970 gives 0 for `at`.
  const json::Value request = {
      {"id", keys.next_request_id.fetch_add(1)},
      {"at", std::max<std::int64_t>(0, app.os().clock().unix_time_ms())},
      {"kind", voice ? "voice" : "search"},
  };
  auto text = json::write(request);
  if (!text) return;
  (void)main->eval("window.__quillmarDesktopShortcut && window.__quillmarDesktopShortcut(" + text.value() + ");");
}

void on_global_shortcut(fw::AppHandle& app, const std::shared_ptr<ShortcutKeys>& keys, const fw::Shortcut& shortcut,
                        fw::ShortcutState state) {
  bool voice = false;
  if (shortcut == voice_shortcut()) {
    voice = true;
  } else if (shortcut != search_shortcut()) {
    return;
  }
  {
    auto pressed = keys->pressed.lock();
    // If the lock cannot be had, the event is dropped.
    if (!pressed) return;
    bool& flag = voice ? pressed.value()->voice : pressed.value()->search;
    if (state == fw::ShortcutState::Released) {
      flag = false;
      return;
    }
    // Press, repeated press, release, press gives two actions: the repeat finds the flag still
    // set.
    if (flag) return;
    flag = true;
  }
  std::optional<fw::Monitor> monitor;
  // Asked at the time of the press, since the cursor may have moved before the main thread gets to
  // the action. If the cursor cannot be read, the monitor stays empty.
  if (auto cursor = app.cursor_position()) monitor = app.monitor_from_point(cursor.value().x, cursor.value().y);
  (void)app.post_to_main([weak = app.weak_handle(), monitor, voice, keys] {
    if (auto app = weak.lock()) dispatch_desktop_shortcut(*app, monitor, voice, *keys);
  });
}

}  // namespace

fw::Shortcut search_shortcut() { return fw::make_shortcut(fw::modifier::control, fw::ShortcutKey::Slash); }

fw::Shortcut voice_shortcut() {
  return fw::make_shortcut(fw::modifier::control | fw::modifier::shift, fw::ShortcutKey::Slash);
}

Result<ShortcutOutcomes> register_global_shortcuts(fw::AppHandle& app) {
  fw::require_main_thread(app);
  // The handler holds its own share, so the flags and ids live on after this function returns.
  auto keys = std::make_shared<ShortcutKeys>();
  auto service = app.add_global_shortcuts(
      [keys](fw::AppHandle& app, const fw::Shortcut& shortcut, fw::ShortcutState state) {
        on_global_shortcut(app, keys, shortcut, state);
      });
  if (!service) return service.error();

  // One request for both: a desktop that asks the user asks once.
  const auto results =
      service.value()->register_shortcuts({{search_shortcut(), "Open the assistant's quick search"},
                                           {voice_shortcut(), "Start a voice call with the assistant"}});
  ShortcutOutcomes outcomes;
  // The results are read in the order of the request: search, then voice. Any other number of
  // results counts as failure of both.
  outcomes.search = results.size() == 2 && results[0].ok();
  outcomes.voice = results.size() == 2 && results[1].ok();
  if (!outcomes.search) std::fprintf(stderr, "%s\n", messages::search_shortcut_unavailable_line);
  if (!outcomes.voice) std::fprintf(stderr, "%s\n", messages::voice_shortcut_unavailable_line);
  // A shortcut that was refused is still a successful return; the outcomes tell the caller which
  // ones work.
  return outcomes;
}

}  // namespace qm::shell
