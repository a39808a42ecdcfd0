// The shell runs the subsystems' lifecycle steps at their stages: a subsystem
// added through the registry alone takes part in the setup, the exit request
// and window main's page events.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/headless/headless_platform.hpp"
#include "framework/registry.hpp"
#include "shell/run.hpp"
#include "shell/setup.hpp"
#include "shell/subsystems.hpp"

namespace qm::shell {
namespace {

using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using ::testing::ElementsAre;

// Which of the program's windows exist at a step, and whether main shows.
std::string windows_now(fw::AppHandle& app) {
  auto main = app.get_window("main");
  std::string text = "no main";
  // A visibility query that fails is reported as hidden, so "main shown" appears only when the
  // window has confirmed it.
  if (main) text = main->is_visible().ok() && main->is_visible().value() ? "main shown" : "main hidden";
  return text + (app.get_window("tarn-overlay") ? ", overlay" : ", no overlay");
}

class Lifecycle : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side out of each other's folder.
  Lifecycle() : root_(std::filesystem::temp_directory_path() / ("qm-lifecycle-" + std::to_string(::getpid()))) {}
  ~Lifecycle() override { std::filesystem::remove_all(root_); }

  // Must stay ahead of platform_: members are initialized in declaration order, and the platform's
  // initializer reads this path.
  std::filesystem::path root_;
  HeadlessPlatform platform_{std::make_shared<os::fake::FakeOs>(root_)};
};

TEST_F(Lifecycle, AnAddedSubsystemsStepsRunAtTheirStagesAfterThoseOfTheProgram) {
  fw::AppBuilder builder(platform_);
  fw::Registry registry(builder);
  // The program registers first, so its own steps precede the test's within a stage. The overlay
  // window seen by the OtherWindows step below depends on that.
  register_subsystems(registry);
  // The steps and the page handler append here by reference, so it has to outlive the run.
  std::vector<std::string> seen;
  // Registered stage by stage out of order: the shell's order of the stages holds.
  registry.on_setup(fw::SetupStage::OtherWindows, [&](fw::AppHandle& app) -> Result<void> {
    seen.push_back("other windows: " + windows_now(app));
    return {};
  });
  registry.on_setup(fw::SetupStage::ManagedState, [&](fw::AppHandle& app) -> Result<void> {
    seen.push_back("managed state: " + windows_now(app));
    return {};
  });
  registry.on_setup(fw::SetupStage::BeforeWindows, [&](fw::AppHandle& app) -> Result<void> {
    seen.push_back("before windows: " + windows_now(app));
    return {};
  });
  // The two exit stages are registered in reverse as well; "end work" must still be recorded
  // first.
  registry.on_exit_request(fw::ExitStage::RestoreWindows, [&](fw::AppHandle&) { seen.push_back("restore windows"); });
  registry.on_exit_request(fw::ExitStage::EndWork, [&](fw::AppHandle&) { seen.push_back("end work"); });
  // The registered function is a factory: it is given the app and returns the handler that then
  // receives the page events of window main.
  registry.on_main_page_event([&](fw::AppHandle&) -> fw::PageLoadHandler {
    return [&](fw::Window& window, fw::PageLoadEvent event, const std::string& url) {
      // Recording just the Committed event gives one line per page load, whatever other events the
      // load reports.
      if (event == fw::PageLoadEvent::Committed) seen.push_back("page of " + window.label() + ": " + url);
    };
  });

  const auto modules = main_page_modules();
  // The lambda holds the registry and the modules by reference, and setup runs only later, so both
  // must still be alive then.
  builder.setup([&](fw::AppHandle& app) { return setup_app(app, registry.lifecycle(), modules); });
  platform_.set_driver([&](HeadlessApp& app) {
    seen.push_back("running");
    // The file viewer's listener and this one, side by side.
    EXPECT_EQ(app.headless_window("main")->config().page_load_listeners.size(), 2u);
    // Sets the address without a page load: no line for /app is expected in the record, only one
    // for /next from load_page.
    app.headless_window("main")->set_url("https://www.quillmar.example/app");
    ASSERT_TRUE(app.headless_window("main")->load_page("https://www.quillmar.example/next"));
    app.request_exit(0);
  });
  fw::Context context;
  context.identifier = "io.quillmar.lifecycle-test";
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app.ok());
  ::testing::internal::CaptureStderr();
  // Forwards run events to the shell, which is how the exit request reaches the registered exit
  // steps; without it the last two lines would be missing.
  const int code = app.value()->run([&](fw::AppHandle& handle, const fw::RunEvent& event) {
    on_run_event(registry.lifecycle(), handle, event);
  });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  // Matches the entire record in order. Window main appears between the BeforeWindows and
  // ManagedState steps, and the overlay is there by the time the added OtherWindows step runs.
  EXPECT_THAT(seen, ElementsAre("before windows: no main, no overlay", "managed state: main shown, no overlay",
                                "other windows: main shown, overlay", "running",
                                "page of main: https://www.quillmar.example/next", "end work", "restore windows"));
}

}  // namespace
}  // namespace qm::shell
