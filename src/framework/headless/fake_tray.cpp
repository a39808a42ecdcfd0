/*
 * Holds the tray configuration and the menu that the application installs, and lets a test read
 * them back. A click goes straight to the configuration's handler on the calling thread.
 */
#include "framework/headless/fake_tray.hpp"

#include "common/guarded.hpp"
#include "framework/headless/headless_app.hpp"

namespace qm::fw::headless {

bool FakeTray::shown() const {
  std::lock_guard lock(mutex_);
  // Host presence counts here but not in click, which works on a hidden tray too.
  return config_.has_value() && host_present_;
}

void FakeTray::set_host_present(bool present) {
  std::lock_guard lock(mutex_);
  host_present_ = present;
}

std::optional<TrayConfig> FakeTray::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

Result<void> FakeTray::attach(std::weak_ptr<HeadlessApp> app, TrayConfig config) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
  config_ = std::move(config);
  return {};
}

bool FakeTray::click(const std::string& id) {
  TrayMenuHandler handler;
  std::shared_ptr<HeadlessApp> app;
  {
    std::lock_guard lock(mutex_);
    app = app_.lock();
    if (!app || !config_) return false;
    handler = config_->on_menu_event;
  }
  // Called on a copy with mutex_ released, so the handler may query the tray. Without a handler
  // the click still counts as delivered.
  if (handler) run_guarded("tray menu handler", [&] { handler(*app, id); });
  return true;
}

void FakeAppMenu::install(Menu menu) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
}

std::optional<Menu> FakeAppMenu::installed() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

}  // namespace qm::fw::headless
