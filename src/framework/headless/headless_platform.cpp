/*
 * Builds in-process applications around one PlatformState and lets a test arrange that state.
 * build() hands the same state object to each HeadlessApp it makes, so what is set here reaches
 * applications built earlier as well as later ones. The setters for monitors, cursor, frame,
 * creation hook and driver write under the state's mutex. The fakes are handed out as shared
 * pointers to the objects held in that state.
 */
#include "framework/headless/headless_platform.hpp"

#include "framework/headless/platform_state.hpp"

namespace qm::fw::headless {
namespace {

class HeadlessApplication final : public Application {
 public:
  explicit HeadlessApplication(std::shared_ptr<HeadlessApp> app) : app_(std::move(app)) {}
  // Ends the loop even when other owners, such as a test holding the result of app(), keep the
  // HeadlessApp alive. It also runs after a completed run().
  ~HeadlessApplication() override { app_->abandon(); }

  int run(RunEventHandler on_run_event) override { return app_->run(std::move(on_run_event)); }
  AppHandle& handle() override { return *app_; }

 private:
  std::shared_ptr<HeadlessApp> app_;
};

}  // namespace

HeadlessPlatform::HeadlessPlatform(std::shared_ptr<os::Os> os)
    : os_(std::move(os)), state_(std::make_shared<PlatformState>()) {}

HeadlessPlatform::~HeadlessPlatform() = default;

Result<std::unique_ptr<Application>> HeadlessPlatform::build(BuilderConfig config, Context context) {
  auto app = std::make_shared<HeadlessApp>(std::move(config), std::move(context), os_, state_);
  // A weak reference, so the platform does not prolong the application's life; a second build()
  // replaces it. It must be set before app is moved from below.
  last_ = app;
  return std::unique_ptr<Application>(std::make_unique<HeadlessApplication>(std::move(app)));
}

void HeadlessPlatform::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
  state_->primary = primary;
}

void HeadlessPlatform::set_cursor(PhysicalPosition position) {
  std::lock_guard lock(state_->mutex);
  state_->cursor = position;
}

void HeadlessPlatform::set_cursor_error(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->cursor_error = std::move(text);
}

void HeadlessPlatform::set_frame_size(PhysicalSize frame) {
  std::lock_guard lock(state_->mutex);
  state_->frame = frame;
}

void HeadlessPlatform::fail_window_creation(std::string label, std::string text) {
  state_->creation_failures.fail_next(std::move(label), std::move(text));
}

void HeadlessPlatform::on_window_created(std::function<void(HeadlessWindow&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->window_created = std::move(hook);
}

// Available before build() too, since the fakes belong to the platform's state and not to an
// application.
std::shared_ptr<FakeOpener> HeadlessPlatform::opener() const { return state_->opener; }

std::shared_ptr<FakeSaveDialog> HeadlessPlatform::save_dialog() const { return state_->save_dialog; }

std::shared_ptr<FakeUrlScheme> HeadlessPlatform::url_scheme() const { return state_->url_scheme; }
std::shared_ptr<FakeGlobalShortcuts> HeadlessPlatform::global_shortcuts() const { return state_->global_shortcuts; }
std::shared_ptr<FakeTray> HeadlessPlatform::tray() const { return state_->tray; }
std::shared_ptr<FakeAppMenu> HeadlessPlatform::app_menu() const { return state_->app_menu; }

void HeadlessPlatform::set_driver(std::function<void(HeadlessApp&)> driver) {
  std::lock_guard lock(state_->mutex);
  state_->driver = std::move(driver);
}

}  // namespace qm::fw::headless
