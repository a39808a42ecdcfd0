// The global shortcuts as the real program registers and handles them, on the
// headless backend: what the page is told, one request per press, and where a
// press goes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "framework/headless/headless_platform.hpp"
#include "overlay/state.hpp"
#include "shell/run.hpp"
#include "shell/pages.hpp"
#include "shell/shortcuts.hpp"

namespace qm::shell {
namespace {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::trusted_page;
// The start of the script that hands a press to the page. Its && makes the script do nothing on a
// page that has not defined the function. The request's JSON and ");" follow it.
constexpr const char* request_call = "eval window.__quillmarDesktopShortcut && window.__quillmarDesktopShortcut(";

// Runs the real program against fake shortcuts, clock and windows. Tests arrange keys() or the
// monitors before start, press keys inside the scenario, and read main_'s operation log during or
// after the run; the shared pointer keeps that window readable once the program has ended.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("qm-shortcuts-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    os_ = std::make_shared<FakeOs>(root_);
    platform_ = std::make_unique<HeadlessPlatform>(os_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs the program; `scenario` runs inside the loop once setup is through.
  int start(std::function<void(HeadlessApp&)> scenario = {}) {
    platform_->set_driver([this, scenario](HeadlessApp& app) {
      // Set before the scenario runs, since the helpers below all reach the window through main_.
      // If setup fails, the driver is not called and main_ stays null.
      main_ = app.headless_window("main");
      if (scenario) scenario(app);
    });
    ::testing::internal::CaptureStderr();
    const int code = run(*platform_);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  // The way to the page: no overlay window, `main` on `url`, its log cleared.
  void page_only(HeadlessApp& app, const std::string& url = trusted_page()) {
    // With an overlay window a press opens the overlay and no request reaches the page, so it must
    // be closed for requests() to see anything. A failed ASSERT leaves this helper but not the
    // test that called it.
    ASSERT_TRUE(app.headless_window("tarn-overlay")->close());
    main_->set_url(url);
    // Comes last, so that the log a test reads starts with the effects of its own presses.
    main_->clear_operations();
  }

  // One press and its release.
  void tap(const fw::Shortcut& shortcut) {
    // The release matters as much as the press: without it the shortcut counts as held, and its
    // next press would be silent.
    EXPECT_TRUE(keys()->press(shortcut));
    EXPECT_TRUE(keys()->release(shortcut));
  }

  std::shared_ptr<fw::headless::FakeGlobalShortcuts> keys() const { return platform_->global_shortcuts(); }

  // The requests evaluated in `main`, in order.
  std::vector<json::Value> requests() const {
    std::vector<json::Value> found;
    const std::string prefix = request_call;
    for (const auto& op : main_->operations()) {
      if (op.rfind(prefix, 0) != 0) continue;
      EXPECT_THAT(op, ::testing::EndsWith(");"));
      // Cuts off the prefix and the two characters of ");", leaving the bare argument: for a
      // script ending in Shortcut({"id":1}); the text {"id":1} is parsed. Text that is not JSON
      // fails the test and is left out of the result.
      auto value = json::read(op.substr(prefix.size(), op.size() - prefix.size() - 2));
      EXPECT_TRUE(value) << op;
      if (value) found.push_back(value.value());
    }
    return found;
  }

  std::vector<std::string> window_operations() const {
    std::vector<std::string> ops;
    for (const auto& op : main_->operations()) {
      // Matches eval_with_result as well as eval, so scripts of either sort are dropped and only
      // operations on the window itself remain.
      if (op.rfind("eval", 0) != 0) ops.push_back(op);
    }
    return ops;
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
  std::shared_ptr<HeadlessWindow> main_;
  std::string stderr_;
};

// The default time is what the fake clock gives until a test sets it, so tests that leave the
// clock alone can omit it.
json::Value request(std::uint64_t id, const char* kind, std::int64_t at = 1'700'000'000'000) {
  return {{"id", id}, {"at", at}, {"kind", kind}};
}

// search and voice say which shortcut another program holds, so they are the opposite of the flags
// the page gets: Held{true, false} goes with {search:false,voice:true}.
struct Held {
  bool search;
  bool voice;
  const char* lines;
  const char* flags;
};

// GoogleTest finds this overload by its argument's type and uses it to print the case, instead of
// dumping the struct's bytes.
void PrintTo(const Held& c, std::ostream* os) { *os << c.flags; }

class HeldElsewhere : public Shortcuts, public ::testing::WithParamInterface<Held> {};

TEST_P(HeldElsewhere, IsReportedNotRegisteredAndSetupGoesOn) {
  const auto& c = GetParam();
  // The shortcuts must be taken before start, because the program registers its own during setup.
  if (c.search) keys()->hold_elsewhere(search_shortcut());
  if (c.voice) keys()->hold_elsewhere(voice_shortcut());
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(stderr_, c.lines);
  // Fatal, because the next check indexes the second script.
  ASSERT_EQ(main_->config().initialization_scripts.size(), 2u);
  EXPECT_THAT(main_->config().initialization_scripts[1],
              StartsWith(std::string("window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ = ") + c.flags + ";\n"));
  // The comparison includes order: with nothing held elsewhere, search has to be registered before
  // voice. With search held, the list is voice alone.
  std::vector<fw::Shortcut> taken;
  if (!c.search) taken.push_back(search_shortcut());
  if (!c.voice) taken.push_back(voice_shortcut());
  EXPECT_EQ(keys()->registered(), taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldElsewhere,
    ::testing::Values(Held{false, false, "", "{search:true,voice:true}"},
                      Held{true, false, "Quillmar global quick-search shortcut unavailable\n",
                           "{search:false,voice:true}"},
                      Held{false, true, "Quillmar global voice shortcut unavailable\n", "{search:true,voice:false}"},
                      Held{true, true,
                           "Quillmar global quick-search shortcut unavailable\n"
                           "Quillmar global voice shortcut unavailable\n",
                           "{search:false,voice:false}"}));

// Unlike a shortcut held elsewhere, which costs one line on standard error, a failure to add the
// service ends the program with code 1 before the driver runs. That is why ran stays false and
// main_ null.
TEST_F(Shortcuts, AServiceThatCannotBeAddedEndsSetup) {
  keys()->fail_next("add_global_shortcuts", "no shortcut service");
  bool ran = false;
  EXPECT_EQ(start([&](HeadlessApp&) { ran = true; }), 1);
  EXPECT_THAT(stderr_, HasSubstr("Failed to setup app: no shortcut service\n"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(main_, nullptr);
}

TEST_F(Shortcuts, WithTheOverlayWindowAPressOpensTheOverlayAndNoRequestReachesThePage) {
  ASSERT_EQ(start([&](HeadlessApp& app) {
              main_->set_url(trusted_page());
              ASSERT_TRUE(main_->minimize());
              main_->clear_operations();
              // Before the page reported an available assistant, only `main` comes forward.
              tap(search_shortcut());
              app.pump();
              EXPECT_THAT(window_operations(), ElementsAre("unminimize", "show", "set_focus"));

              // Writes the snapshot straight into the overlay's state, in place of a report from
              // the page, and holds the lock for this one statement.
              app.state().try_get<overlay::State>()->inner.lock()->snapshot = json::Value{{"version", 1},
                                                                                           {"mode", "ready"}};
              tap(voice_shortcut());
              // Searches the whole log, since the dispatch may come after other evaluations. Both
              // the dispatch function and the voice action must appear in the same script.
              const auto opened = [&] {
                for (const auto& op : main_->operations()) {
                  if (op.rfind("eval window.__quillmarTarnNativeDispatch", 0) == 0 &&
                      op.find("\"tarn.voice.open\"") != std::string::npos) {
                    return true;
                  }
                }
                return false;
              };
              EXPECT_TRUE(app.pump_until(opened, std::chrono::seconds(30)));
              // Checked after the overlay has been seen to open, so that the empty list covers
              // both presses.
              EXPECT_THAT(requests(), ElementsAre());
            }),
            0);
}

TEST_F(Shortcuts, AHeldKeyMakesOneRequestAndIdsFollowWithoutGaps) {
  ASSERT_EQ(start([&](HeadlessApp& app) {
              // Trace of the ids: three search presses without a release give 1, the tap after it
              // gives 2, the first voice press gives 3 and its repeat nothing, and the voice press
              // after the release gives 4.
              page_only(app);
              // Held: the press repeats, one release ends it.
              for (int i = 0; i < 3; ++i) EXPECT_TRUE(keys()->press(search_shortcut()));
              EXPECT_TRUE(keys()->release(search_shortcut()));
              // Moving the clock between the presses shows that each request carries the time of
              // its own press: 2 and 3 get the new time, 1 keeps the old one.
              os_->fake_clock().set_unix_time_ms(1'700'000'123'456);
              tap(search_shortcut());
              // A release that never came keeps the shortcut silent.
              EXPECT_TRUE(keys()->press(voice_shortcut()));
              EXPECT_TRUE(keys()->press(voice_shortcut()));
              // The clock before 1970 gives 0; the press comes from another thread.
              os_->fake_clock().set_unix_time_ms(-5);
              EXPECT_TRUE(keys()->release(voice_shortcut()));
              std::thread([&] { EXPECT_TRUE(keys()->press(voice_shortcut())); }).join();
              // The press made on the other thread may need the loop to turn before it reaches
              // main, so the test pumps until the fourth request is there instead of reading the
              // log at once.
              EXPECT_TRUE(app.pump_until([&] { return requests().size() == 4; }, std::chrono::seconds(10)));
            }),
            0);
  EXPECT_THAT(requests(), ElementsAre(request(1, "search"), request(2, "search", 1'700'000'123'456),
                                      request(3, "voice", 1'700'000'123'456), request(4, "voice", 0)));
}

struct PageCase {
  const char* url;
  bool receives;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.url; }

class PageAddress : public Shortcuts, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageAddress, DecidesWhetherThePageHearsOfThePress) {
  const auto& c = GetParam();
  ASSERT_EQ(start([&](HeadlessApp& app) {
              page_only(app, c.url);
              // Pressed while main shows the case's address; the search press further down follows
              // on a trusted page and reveals by its id whether this one was counted.
              tap(voice_shortcut());
              // main comes forward either way.
              EXPECT_THAT(window_operations(), ElementsAre("unminimize", "set_position 240,70", "show", "set_focus"));
              main_->set_url(trusted_page());
              tap(search_shortcut());
            }),
            0);
  // A request not made takes no id.
  if (c.receives) {
    // On a page that receives, voice takes 1 and search 2. On the others the voice press leaves no
    // trace, so search gets 1.
    EXPECT_THAT(requests(), ElementsAre(request(1, "voice"), request(2, "search")));
  } else {
    EXPECT_THAT(requests(), ElementsAre(request(1, "search")));
  }
}

// The port does not matter, but the scheme and the whole host name do: a foreign subdomain, a
// longer name that merely begins with the product's host, and plain http all get nothing.
INSTANTIATE_TEST_SUITE_P(Cases, PageAddress,
                         ::testing::Values(PageCase{"https://quillmar.example/", true},
                                           PageCase{"https://dev.quillmar.example/x?y#z", true},
                                           PageCase{"https://www.quillmar.example:8443/", true},
                                           PageCase{"quillmar-asset://localhost/index.html", false},
                                           PageCase{"http://www.quillmar.example/", false},
                                           PageCase{"https://evil.quillmar.example/", false},
                                           PageCase{"https://www.quillmar.example.evil/", false},
                                           PageCase{"about:blank", false}));

// arrange puts window and cursor into their starting state inside the running program; operations
// is the exact sequence the press must then cause.
struct PlacementCase {
  const char* what;
  std::function<void(HeadlessPlatform&, HeadlessWindow&)> arrange;
  std::vector<std::string> operations;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

class Placement : public Shortcuts, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, BringsMainForwardOnTheMonitorUnderTheCursor) {
  const auto& c = GetParam();
  // Each monitor has its full area first and then its work area, 40 pixels shorter. The expected
  // positions centre a 1440 by 900 window in the work area: (1920 - 1440) / 2 = 240 and (1040 -
  // 900) / 2 = 70 on the left; (984 - 900) / 2 = 42 on the right.
  fw::Monitor left{"LEFT", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};
  fw::Monitor right{"RIGHT", {{1920, 0}, {1280, 1024}}, {{1920, 0}, {1280, 984}}, 1.0};
  platform_->set_monitors({left, right}, 0);
  ASSERT_EQ(start([&](HeadlessApp& app) {
              page_only(app);
              c.arrange(*platform_, *main_);
              // Cleared a second time, because arrange itself logs operations such as maximize.
              main_->clear_operations();
              tap(search_shortcut());
            }),
            0);
  EXPECT_EQ(window_operations(), c.operations) << c.what;
  EXPECT_EQ(requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        // Wider than the right monitor's work area: at its left edge.
        PlacementCase{"maximized, cursor on the other monitor",
                      [](HeadlessPlatform& p, HeadlessWindow& w) {
                        ASSERT_TRUE(w.maximize());
                        // Puts the cursor on the right monitor, which begins at x 1920. At 1440
                        // wide the window exceeds the 1280 available, so x stays at 1920 instead
                        // of going negative relative to that monitor.
                        p.set_cursor({2500, 500});
                      },
                      {"unminimize", "unmaximize", "set_position 1920,42", "show", "set_focus"}},
        PlacementCase{"full screen",
                      [](HeadlessPlatform& p, HeadlessWindow& w) {
                        // Full screen has to be left before the move, and the expected order shows
                        // set_fullscreen false ahead of set_position.
                        ASSERT_TRUE(w.set_fullscreen(true));
                        p.set_cursor({100, 100});
                      },
                      {"unminimize", "set_fullscreen false", "set_position 240,70", "show", "set_focus"}},
        PlacementCase{"minimized, no cursor position",
                      [](HeadlessPlatform& p, HeadlessWindow& w) {
                        ASSERT_TRUE(w.maximize());
                        ASSERT_TRUE(w.minimize());
                        // Without a cursor there is no monitor to choose, so the window is not
                        // moved, and it is not unmaximized either: it comes back as it was.
                        p.set_cursor_error("no pointer");
                      },
                      {"unminimize", "show", "set_focus"}}));

TEST_F(Shortcuts, FailedWindowStepsAreSkippedAndTheRequestStillGoes) {
  ASSERT_EQ(start([&](HeadlessApp& app) {
              page_only(app);
              // outer_size is among the failures because the position depends on it: without a
              // size, set_position is not attempted, although that operation itself would succeed.
              for (const char* op : {"unminimize", "outer_size", "show", "set_focus"}) main_->fail_always(op, "no");
              tap(search_shortcut());
            }),
            0);
  // Failed operations leave no entry in the log, so an empty list means that no window step
  // succeeded. The request still goes out with id 1.
  EXPECT_THAT(window_operations(), ElementsAre());
  EXPECT_THAT(requests(), ElementsAre(request(1, "search")));
}

}  // namespace
}  // namespace qm::shell
