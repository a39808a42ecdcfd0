// What the headless platform and its applications share: the fake screen,
// pending creation failures and the test's driver. Internal to the backend.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.hpp"
#include "os/fake/failure_plan.hpp"
#include "framework/headless/fake_global_shortcuts.hpp"
#include "framework/headless/fake_services.hpp"
#include "framework/headless/fake_tray.hpp"

namespace qm::fw::headless {

class HeadlessApp;
class HeadlessWindow;

struct PlatformState {
  mutable std::mutex mutex;  // leaf lock
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
  PhysicalPosition cursor;
  std::optional<std::string> cursor_error;
  PhysicalSize frame;
  std::function<void(HeadlessApp&)> driver;
  std::function<void(HeadlessWindow&)> window_created;
  os::fake::FailurePlan creation_failures;  // keyed by window label
  const std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  const std::shared_ptr<FakeSaveDialog> save_dialog = std::make_shared<FakeSaveDialog>();
  const std::shared_ptr<FakeUrlScheme> url_scheme = std::make_shared<FakeUrlScheme>();
  const std::shared_ptr<FakeGlobalShortcuts> global_shortcuts = std::make_shared<FakeGlobalShortcuts>();
  const std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  const std::shared_ptr<FakeAppMenu> app_menu = std::make_shared<FakeAppMenu>();

  PlatformState();

  std::vector<Monitor> all_monitors() const;
  std::optional<Monitor> primary_monitor() const;
  // The primary monitor, else the first one: where new windows open.
  std::optional<Monitor> placement_monitor() const;
  std::optional<Monitor> monitor_at(std::int64_t x, std::int64_t y) const;
  PhysicalSize frame_size() const;
};

}  // namespace qm::fw::headless
