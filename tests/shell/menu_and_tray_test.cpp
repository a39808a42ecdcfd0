// The application menu's tree, and what its items and the tray's do, with the
// program started as users run it on the headless backend.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/hosts.hpp"
#include "framework/headless/headless_platform.hpp"
#include "overlay/presentation_exchange.hpp"
#include "shell/app_menu.hpp"
#include "shell/messages.hpp"
#include "shell/run.hpp"
#include "shell/tray.hpp"

namespace qm::shell {
namespace {

using fw::MenuItem;
using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char* standard_name(fw::StandardItem item) {
  switch (item) {
    case fw::StandardItem::About: return "About";
    case fw::StandardItem::Services: return "Services";
    case fw::StandardItem::Hide: return "Hide";
    case fw::StandardItem::HideOthers: return "HideOthers";
    case fw::StandardItem::ShowAll: return "ShowAll";
    case fw::StandardItem::Quit: return "Quit";
    case fw::StandardItem::CloseWindow: return "CloseWindow";
    case fw::StandardItem::Undo: return "Undo";
    case fw::StandardItem::Redo: return "Redo";
    case fw::StandardItem::Cut: return "Cut";
    case fw::StandardItem::Copy: return "Copy";
    case fw::StandardItem::Paste: return "Paste";
    case fw::StandardItem::SelectAll: return "SelectAll";
    case fw::StandardItem::Fullscreen: return "Fullscreen";
    case fw::StandardItem::Minimize: return "Minimize";
    case fw::StandardItem::Maximize: return "Maximize";
  }
  // Reached only by a value outside the listed enumerators; the switch has no default, so the
  // fallback has to stand after it.
  return "?";
}

// One line per item: "<submenu>: <item>".
std::vector<std::string> lines_of(const fw::Menu& menu) {
  std::vector<std::string> lines;
  for (const MenuItem& submenu : menu) {
    // A top-level item of another kind fails the test but does not stop it, so the remaining lines
    // are still collected for the comparison.
    EXPECT_EQ(submenu.kind, MenuItem::Kind::Submenu);
    for (const MenuItem& item : submenu.items) {
      std::string line = submenu.text + ": ";
      switch (item.kind) {
        case MenuItem::Kind::Separator: line += "---"; break;
        case MenuItem::Kind::Standard:
          line += standard_name(item.standard);
          // Gives "Quillmar: About (Quillmar)"; a standard item without an about name adds
          // nothing.
          if (!item.about_name.empty()) line += " (" + item.about_name + ")";
          break;
        case MenuItem::Kind::Own:
          // The id comes first because menu events carry it: preferences "Preferences…"
          // CmdOrCtrl+, shows id, text and accelerator in that order.
          line += item.id + " \"" + item.text + "\"";
          if (!item.accelerator.empty()) line += " " + item.accelerator;
          break;
        // A nested submenu is named but not descended into, so its own items would not appear in
        // the lines.
        case MenuItem::Kind::Submenu: line += "submenu " + item.text; break;
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(AppMenu, HasItsSixSubmenusWithTheirItemsInOrder) {
  EXPECT_THAT(lines_of(app_menu()),
              ElementsAre("Quillmar: About (Quillmar)", "Quillmar: ---",
                          "Quillmar: preferences \"Preferences\u2026\" CmdOrCtrl+,", "Quillmar: ---",
                          "Quillmar: Services", "Quillmar: ---", "Quillmar: Hide", "Quillmar: HideOthers",
                          "Quillmar: ShowAll", "Quillmar: ---", "Quillmar: Quit",  //
                          "File: CloseWindow",                                      //
                          "Edit: Undo", "Edit: Redo", "Edit: ---", "Edit: Cut", "Edit: Copy", "Edit: Paste",
                          "Edit: SelectAll",                                                     //
                          "View: reload \"Reload\" CmdOrCtrl+R", "View: ---", "View: Fullscreen",  //
                          "Window: Minimize", "Window: Maximize", "Window: ---", "Window: CloseWindow",
                          "Help: help \"Quillmar Help\""));
}

// Runs the whole program on a headless platform rooted in a private directory. A test arranges
// platform_ first, acts through the driver it gives to start, and may still inspect platform_ and
// stderr_ after the run, since both outlive it.
class MenuAndTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    root_ = std::filesystem::temp_directory_path() /
            ("qm-menu-tray-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, for instance a saved
    // window state that would change how main starts.
    std::filesystem::remove_all(root_);
    platform_ = std::make_unique<HeadlessPlatform>(std::make_shared<FakeOs>(root_));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Starts the program; `drive` runs inside its loop after setup.
  int start(std::function<void(HeadlessApp&)> drive) {
    // Has to come before run, which does not return until the program has ended.
    platform_->set_driver(std::move(drive));
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so stderr_ holds the output of one whole
    // run, setup and exit included.
    const int code = run(*platform_);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  // Window main's evaluations and window operations since `from`, less the
  // overlay's presentation pushes: a trusted page gets one every 750 ms of
  // real time, whatever the menu does.
  static std::vector<std::string> main_log(HeadlessApp& app, std::size_t from = 0) {
    // auto makes this a copy of its own, so the iterators below stay valid whatever the window
    // logs later.
    auto ops = app.headless_window("main")->operations();
    std::vector<std::string> log;
    // The start is clamped to the log's length: if the log was cleared after `from` was taken, the
    // result is empty instead of an iterator past the end.
    for (auto at = ops.begin() + static_cast<std::ptrdiff_t>(std::min(from, ops.size())); at != ops.end(); ++at) {
      // Both conditions must hold for a push to be dropped; an eval_with_result with another body
      // stays in the log and would fail a comparison.
      const bool push = at->rfind("eval_with_result ", 0) == 0 && at->find(overlay::presentation_body()) != std::string::npos;
      if (!push) log.push_back(*at);
    }
    return log;
  }

  std::filesystem::path root_;
  std::unique_ptr<HeadlessPlatform> platform_;
  std::string stderr_;
};

// An empty driver is enough here, because menu and tray are installed during setup and the
// platform keeps them for inspection after the run.
TEST_F(MenuAndTray, SetupInstallsTheMenuAndTheTrayWithItsItems) {
  EXPECT_EQ(start([](HeadlessApp&) {}), 0);
  auto menu = platform_->app_menu()->installed();
  ASSERT_TRUE(menu);
  // Compares with a freshly built app_menu(), so this proves the installation; the order of the
  // items themselves is pinned by the AppMenu test.
  EXPECT_EQ(lines_of(*menu), lines_of(app_menu()));
  auto tray = platform_->tray()->config();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Quillmar");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "tray_open");
  EXPECT_EQ(tray->menu[0].text, "Open Quillmar");
  EXPECT_EQ(tray->menu[1].id, "tray_quit");
  EXPECT_EQ(tray->menu[1].text, "Quit");
  EXPECT_TRUE(tray->icon.has_value());  // the configuration's default window icon
  EXPECT_THAT(stderr_, Not(HasSubstr(messages::tray_absent_line)));
}

TEST_F(MenuAndTray, MenuItemsEvaluateTheirScriptsInMain) {
  const std::string settings = "https://" + config::www_host() + "/settings";
  const std::string help = "https://" + config::www_host() + "/help";
  struct Case {
    const char* id;
    std::vector<std::string> log;
  };
  // An empty log means that the event must leave main untouched: no script and no window
  // operation.
  const std::vector<Case> cases = {
      {"help", {"eval window.location.assign('" + help + "')"}},
      {"reload", {"eval window.location.reload()"}},
      {"preferences", {"eval window.location.assign('" + settings + "')"}},
      {"tray_open", {}},  // a tray id means nothing to the menu
      {"about", {}},
  };
  EXPECT_EQ(start([&](HeadlessApp& app) {
              // The settings page is the www. host's whichever host main shows.
              ASSERT_TRUE(app.headless_window("main")->load_page("https://" + config::dev_host() + "/app"));
              for (const auto& c : cases) {
                SCOPED_TRACE(c.id);
                // Taken anew for each case, so that one item's script is not counted for the next.
                const std::size_t before = app.headless_window("main")->operations().size();
                app.menu_event(c.id);
                EXPECT_EQ(main_log(app, before), c.log);
              }
            }),
            0);
}

TEST_F(MenuAndTray, OpenBringsAMinimizedOrHiddenMainForwardAndFocusesIt) {
  EXPECT_EQ(start([&](HeadlessApp& app) {
              auto main = app.headless_window("main");
              ASSERT_TRUE(main->minimize());
              ASSERT_TRUE(main->hide());
              // Taken after minimize and hide, which log operations of their own.
              const std::size_t before = main->operations().size();
              EXPECT_TRUE(platform_->tray()->click("tray_open"));
              EXPECT_THAT(main_log(app, before), ElementsAre("show", "unminimize", "set_focus"));
              EXPECT_TRUE(main->is_visible().value());
              EXPECT_FALSE(main->is_minimized().value());
              // The click on an unknown id still returns true, so the return value proves nothing.
              // The unchanged count of three operations and the absent exit code show that the
              // item did nothing.
              EXPECT_TRUE(platform_->tray()->click("no_such_item"));
              EXPECT_EQ(main->operations().size(), before + 3);
              EXPECT_FALSE(app.requested_exit_code());
            }),
            0);
}

TEST_F(MenuAndTray, QuitEndsTheProgramWithCodeZeroThroughTheExitSequence) {
  // Lies under root_, the directory given to FakeOs, so the check after the run reads this test's
  // own file.
  const auto state_file = root_ / "config" / "io.quillmar.app" / ".window-state.json";
  EXPECT_EQ(start([&](HeadlessApp& app) {
              EXPECT_TRUE(platform_->tray()->click("tray_quit"));
              // The exit code is already set when the click returns, while the driver is still
              // running inside the loop.
              EXPECT_EQ(app.requested_exit_code(), 0);
            }),
            0);
  EXPECT_TRUE(std::filesystem::exists(state_file));  // the exit request's save ran
}

TEST_F(MenuAndTray, WithoutATrayHostTheProgramSaysSoOnceAndRunsTheSame) {
  // Must precede start: the tray is set up before the driver runs, so a later change would miss
  // the line on standard error.
  platform_->tray()->set_host_present(false);
  EXPECT_EQ(start([&](HeadlessApp& app) {
              EXPECT_TRUE(app.headless_window("main")->is_visible().value());
              app.menu_event("reload");
              // back() can be relied on to be the reload because main_log leaves out the timed
              // presentation pushes that could otherwise land after it.
              EXPECT_EQ(main_log(app).back(), "eval window.location.reload()");
            }),
            0);
  const auto first = stderr_.find(messages::tray_absent_line);
  // Has to be fatal: with first at npos, first + 1 wraps to 0 and the next search would start over
  // from the beginning, saying nothing about a second line.
  ASSERT_NE(first, std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find(messages::tray_absent_line, first + 1), std::string::npos);
}

}  // namespace
}  // namespace qm::shell
