// The headless framework backend: the framework interface in-process, for tests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/headless/fake_global_shortcuts.hpp"
#include "os/fake/fake_os.hpp"
#include "framework/headless/fake_services.hpp"
#include "framework/headless/fake_tray.hpp"
#include "framework/headless/headless_app.hpp"
#include "framework/headless/headless_window.hpp"

namespace qm::fw::headless {

struct PlatformState;

class HeadlessPlatform final : public Platform {
 public:
  // Starts with one monitor, "HEADLESS-1": bounds 1920x1080 at 0,0, work area
  // 1920x1040 at 0,0, scale 1, primary. The cursor is at 0,0, the frame 0x0.
  explicit HeadlessPlatform(std::shared_ptr<os::Os> os);
  ~HeadlessPlatform() override;

  os::Os& os() override { return *os_; }
  std::shared_ptr<os::Os> shared_os() override { return os_; }
  // The application's handle() is a HeadlessApp.
  Result<std::unique_ptr<Application>> build(BuilderConfig config, Context context) override;

  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  void set_cursor(PhysicalPosition position);
  // cursor_position() fails with `text` until cleared with nullopt.
  void set_cursor_error(std::optional<std::string> text);
  // The frame of windows created from now on.
  void set_frame_size(PhysicalSize frame);
  // The next creation of a window with this label fails with `text`.
  void fail_window_creation(std::string label, std::string text);
  // Called on the main thread for each new window, before the program or the
  // window-state service operates on it: where a test arranges its failures.
  void on_window_created(std::function<void(HeadlessWindow&)> hook);
  // Called once inside the loop, on the main thread, after setup.
  void set_driver(std::function<void(HeadlessApp&)> driver);
  // The desktop services of the applications built here (when they add them).
  std::shared_ptr<FakeOpener> opener() const;
  std::shared_ptr<FakeSaveDialog> save_dialog() const;
  std::shared_ptr<FakeUrlScheme> url_scheme() const;
  // The global-shortcut service of the applications built here.
  std::shared_ptr<FakeGlobalShortcuts> global_shortcuts() const;
  // The tray icon and the application menu of the applications built here.
  std::shared_ptr<FakeTray> tray() const;
  std::shared_ptr<FakeAppMenu> app_menu() const;
  // The application built last, while it lives.
  std::shared_ptr<HeadlessApp> app() const { return last_.lock(); }

 private:
  std::shared_ptr<os::Os> os_;
  std::shared_ptr<PlatformState> state_;
  std::weak_ptr<HeadlessApp> last_;
};

}  // namespace qm::fw::headless
