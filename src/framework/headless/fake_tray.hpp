// The headless tray and menu services: what the program installed, and
// clicks that the test makes as the desktop would.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "framework/menu.hpp"
#include "framework/tray.hpp"

namespace qm::fw::headless {

class HeadlessApp;

class FakeTray final : public Tray {
 public:
  bool shown() const override;

  // --- for tests ---
  // From now on no desktop host shows the tray.
  void set_host_present(bool present);
  std::optional<TrayConfig> config() const;
  // A click on a tray item, delivered on the calling thread (the main thread).
  // false: no tray was added, or the application is gone.
  bool click(const std::string& id);

  // From the application adding the tray.
  Result<void> attach(std::weak_ptr<HeadlessApp> app, TrayConfig config);

 private:
  mutable std::mutex mutex_;  // leaf lock: never held while the handler runs
  bool host_present_ = true;
  std::weak_ptr<HeadlessApp> app_;
  std::optional<TrayConfig> config_;
};

class FakeAppMenu {
 public:
  void install(Menu menu);
  std::optional<Menu> installed() const;

 private:
  mutable std::mutex mutex_;  // leaf lock
  std::optional<Menu> menu_;
};

}  // namespace qm::fw::headless
