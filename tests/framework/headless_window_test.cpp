/*
 * Exercises headless windows inside a running loop: geometry, state, injected failures, script
 * evaluation, monitors and navigation. Platform settings such as monitors, frame size and creation
 * failures are put in place before the window they are to affect is opened. Setters then act on a
 * simulated state that the getters read back, and the window logs the operations so that tests can
 * compare the log as a whole. Work that needs the main thread, such as closing, a program's
 * navigation or an answer from another thread, takes effect when the driver pumps.
 */
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::ElementsAre;

// A rectangle is a position followed by a size. The work area below is 40 pixels shorter at the
// bottom than the full monitor.
const PhysicalRect full_hd{{0, 0}, {1920, 1080}};
const PhysicalRect full_hd_work{{0, 0}, {1920, 1040}};

TEST(HeadlessWindow, IsPlacedFromItsConfig) {
  struct Case {
    const char* name;
    Monitor monitor;
    // Total width and height that decorations add: an inner 800x600 with {16, 39} has an outer
    // size of 816x639.
    PhysicalSize frame;
    LogicalSize size;
    bool center;
    PhysicalSize inner;
    PhysicalPosition outer_position;
    PhysicalSize outer;
    PhysicalPosition inner_position;
  };
  const Monitor plain = monitor("A", full_hd, full_hd_work);
  const Monitor scaled = monitor("B", {{1920, 0}, {2880, 1620}}, {{1920, 0}, {2880, 1580}}, 1.5);
  // Centring uses the outer size within the work area: (1920 - 800) / 2 = 560 and (1040 - 600) / 2
  // = 220. With the frame, x is (1920 - 816) / 2 = 552. The inner corner lies 8 right and 31 down
  // from the outer one, half the frame width on each side and the rest of the height on top. At
  // scale 1.5, 1000.5 becomes 1500.75 and then 1501. The oversized window would centre at -40,
  // -80, and is held at 0, 0 with its size unchanged.
  const std::vector<Case> cases = {
      {"centred, no frame", plain, {}, {800, 600}, true, {800, 600}, {560, 220}, {800, 600}, {560, 220}},
      // 1040 - 639 = 401: the half rounds away from zero.
      {"centred with a frame", plain, {16, 39}, {800, 600}, true, {800, 600}, {552, 201}, {816, 639}, {560, 232}},
      {"scaled sizes round up", scaled, {}, {1000.5, 600}, false, {1501, 900}, {1920, 0}, {1501, 900}, {1920, 0}},
      {"larger than the work area stays inside it", plain, {}, {2000, 1200}, true, {2000, 1200}, {0, 0},
       {2000, 1200}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The second argument is the index of the primary monitor, on which the window opens.
    h.platform.set_monitors({c.monitor}, 0);
    h.platform.set_frame_size(c.frame);
    h.run([&](HeadlessApp& app) {
      auto w = Harness::open(app, Harness::window("main", c.size, c.center));
      ASSERT_TRUE(w);
      EXPECT_EQ(w->inner_size().value(), c.inner);
      EXPECT_EQ(w->outer_position().value(), c.outer_position);
      EXPECT_EQ(w->outer_size().value(), c.outer);
      EXPECT_EQ(w->inner_position().value(), c.inner_position);
      EXPECT_EQ(w->scale_factor().value(), c.monitor.scale_factor);
      EXPECT_EQ(w->url(), "quillmar-asset://localhost/index.html");
      // Placing a window from its config is not logged as an operation.
      EXPECT_TRUE(w->operations().empty());
    });
  }
}

// Only a bare http or https origin goes into a Link header; it is kept in the
// exact form, and anything else fails the window's creation.
TEST(HeadlessWindow, TakesOnlyBareWebOriginsToConnectToAhead) {
  // The exact form has its scheme and host in lower case and no trailing slash, and it keeps an
  // explicit port.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"https://www.example.test", "https://www.example.test"},
      {"HTTPS://WWW.Example.TEST/", "https://www.example.test"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  // Refused are a missing or different scheme, a path, a query, a fragment, user information and
  // an empty string. So are characters that would break the header: ">" closes a link target
  // there, and a line break begins a new header line.
  const std::vector<std::string> refused = {
      "www.example.test", "ftp://example.test", "quillmar-asset://localhost", "https://example.test/login.html",
      "https://example.test?x", "https://example.test/#", "https://user@example.test", "https://a.test>; rel=x",
      "https://a.test\r\nX: y", "",
  };
  Harness h;
  h.run([&](HeadlessApp& app) {
    for (const auto& [given, exact] : kept) {
      auto config = Harness::window("kept " + given);
      config.preconnect = {given};
      auto w = Harness::open(app, std::move(config));
      ASSERT_TRUE(w);
      EXPECT_THAT(w->config().preconnect, ElementsAre(exact));
    }
    for (const auto& given : refused) {
      auto config = Harness::window("refused " + given);
      // The first entry is acceptable, so this shows that one bad entry is enough to refuse the
      // whole window, and that the message names the bad one.
      config.preconnect = {"https://fine.test", given};
      auto created = app.create_window(std::move(config));
      ASSERT_FALSE(created) << given;
      EXPECT_EQ(created.error().message, "Not an origin to connect to ahead: \"" + given + "\".");
      EXPECT_EQ(app.get_window("refused " + given), nullptr);
    }
  });
}

TEST(HeadlessWindow, GettersSeeSettersAtOnceFromAnyThread) {
  Harness h;
  // At scale 2.0 logical values double on their way to pixels, while physical values are taken as
  // they are.
  h.platform.set_monitors({monitor("HiDpi", full_hd, full_hd_work, 2.0)}, 0);
  h.platform.set_frame_size({16, 39});
  h.run([&](HeadlessApp& app) {
    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    // 500x400 logical gives 1000x800 pixels.
    ASSERT_TRUE(w->set_size(LogicalSize{500, 400}));
    EXPECT_EQ(w->inner_size().value(), (PhysicalSize{1000, 800}));
    // A new minimum applies to the current size at once, each side by itself: the width grows from
    // 1000 to 1024, and the height of 800 already exceeds 768.
    ASSERT_TRUE(w->set_min_size(PhysicalSize{1024, 768}));
    EXPECT_EQ(w->inner_size().value(), (PhysicalSize{1024, 800}));
    // 50.25 * 2 = 100.5, which rounds to 101; 25 * 2 = 50.
    ASSERT_TRUE(w->set_position(LogicalPosition{50.25, 25}));
    EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{101, 50}));

    // A maximized window fills the work area with its outer size, frame included.
    ASSERT_TRUE(w->maximize());
    EXPECT_TRUE(w->is_maximized().value());
    EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{0, 0}));
    EXPECT_EQ(w->outer_size().value(), (PhysicalSize{1920, 1040}));
    ASSERT_TRUE(w->set_size(PhysicalSize{1200, 900}));  // applies once back to normal
    EXPECT_EQ(w->outer_size().value(), (PhysicalSize{1920, 1040}));
    // Fullscreen covers the whole monitor, 1080 high instead of 1040. Leaving it returns to the
    // maximized state, not to the normal one.
    ASSERT_TRUE(w->set_fullscreen(true));
    EXPECT_EQ(w->outer_size().value(), (PhysicalSize{1920, 1080}));
    ASSERT_TRUE(w->set_fullscreen(false));
    EXPECT_EQ(w->outer_size().value(), (PhysicalSize{1920, 1040}));
    // The normal geometry was kept underneath: the size is the one set while maximized, the
    // position the one from before.
    ASSERT_TRUE(w->unmaximize());
    EXPECT_EQ(w->inner_size().value(), (PhysicalSize{1200, 900}));
    EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{101, 50}));

    // Without decorations the frame adds nothing, so outer and inner size agree.
    ASSERT_TRUE(w->set_decorations(false));
    EXPECT_EQ(w->outer_size().value(), w->inner_size().value());

    // Another thread sets and reads without waiting for the main thread.
    std::thread other([&] {
      EXPECT_TRUE(w->hide());
      EXPECT_FALSE(w->is_visible().value());
      EXPECT_TRUE(w->set_always_on_top(true));
      EXPECT_TRUE(w->is_always_on_top().value());
      EXPECT_TRUE(w->minimize());
      EXPECT_TRUE(w->is_minimized().value());
    });
    other.join();
    ASSERT_TRUE(w->center());
    // (1920 - 1200) / 2 = 360 and (1040 - 900) / 2 = 70, with the frame already gone.
    EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{360, 70}));

    // The log has the setters in call order, with sizes and positions already in physical pixels.
    // Getters leave no entry.
    EXPECT_THAT(w->operations(),
                ElementsAre("set_size 1000x800", "set_min_size 1024x768", "set_position 101,50", "maximize",
                            "set_size 1200x900", "set_fullscreen true", "set_fullscreen false", "unmaximize",
                            "set_decorations false", "hide", "set_always_on_top true", "minimize", "center"));
  });
}

TEST(HeadlessWindow, InjectedFailuresHitOperationsAndGetters) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    // Failures are set by method name, and getters can fail as well as operations.
    w->fail_next("maximize", "no window manager");
    w->fail_always("inner_size", "gone");
    w->fail_next("is_maximized", "busy");

    auto first = w->maximize();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "no window manager");
    // This call uses up the "busy" failure, so the next one reads the real state. The first check
    // is about the result itself, the second about the value in it.
    EXPECT_FALSE(w->is_maximized()) << "getter failure";
    EXPECT_FALSE(w->is_maximized().value()) << "the failed maximize changed nothing";
    EXPECT_TRUE(w->maximize());
    EXPECT_TRUE(w->is_maximized().value());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->inner_size().error().message, "gone");
    w->clear_failures();
    EXPECT_TRUE(w->inner_size());
    // One entry for two calls: the maximize that failed is not logged.
    EXPECT_THAT(w->operations(), ElementsAre("maximize"));

    // The failure is tied to the label and spent by one attempt. The same label can be created
    // right after it.
    h.platform.fail_window_creation("second", "no display");
    auto refused = app.create_window(Harness::window("second"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no display");
    EXPECT_EQ(app.get_window("second"), nullptr);
    EXPECT_TRUE(app.create_window(Harness::window("second")));

    // Windows the program creates itself get their failures before first use.
    h.platform.on_window_created([](HeadlessWindow& created) { created.fail_always("show", "hidden for good"); });
    auto third = Harness::open(app, Harness::window("third"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->show().error().message, "hidden for good");
  });
}

TEST(HeadlessWindow, EvaluationsWaitForAnswersAndDropWithTheWindow) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    std::vector<std::string> results;
    // Each callback checks that it runs on the main thread, so results needs no lock even when
    // another thread gives the answer.
    auto record = [&](Result<std::string> r) {
      EXPECT_TRUE(app.is_main_thread());
      results.push_back(r ? r.value() : "error: " + r.error().message);
    };
    // Asks for no result, and so it is not among the three pending evaluations below.
    ASSERT_TRUE(w->eval("console.log(1)"));
    ASSERT_TRUE(w->eval_with_result("1+1", record));
    ASSERT_TRUE(w->eval_with_result("document.title", record));
    ASSERT_TRUE(w->eval_with_result("boom()", record));
    EXPECT_TRUE(results.empty()) << "never inside the call";

    auto pending = w->pending_evaluations();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].script, "1+1");
    EXPECT_EQ(pending[1].script, "document.title");

    // Index 1 is document.title. Answers may come in any order, and an answered evaluation leaves
    // the list, so later indexes shift down.
    EXPECT_TRUE(w->answer(1, std::string("\"Home\"")));
    // An id stays with its evaluation when indexes shift, so the one from the earlier snapshot
    // still finds "1+1".
    EXPECT_TRUE(w->answer_id(pending[0].id, std::string("2")));
    EXPECT_FALSE(w->answer_id(pending[0].id, std::string("2"))) << "at most once";
    // With the other two answered, index 0 is now boom(). The call succeeds on this thread, but
    // the callback waits for a pump.
    std::thread other([&] { EXPECT_TRUE(w->answer(0, make_error("ReferenceError"))); });
    other.join();
    EXPECT_EQ(results.size(), 2u) << "an answer from another thread waits for the main thread";
    ASSERT_TRUE(app.pump_until([&] { return results.size() == 3; }, std::chrono::seconds(10)));
    // The results stand in the order of the answers, not of the scripts.
    EXPECT_THAT(results, ElementsAre("\"Home\"", "2", "error: ReferenceError"));

    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    bool called = false;
    // The callback becomes the token's only owner, so the weak pointer expires when the window
    // drops the callback uncalled.
    ASSERT_TRUE(w->eval_with_result("never", [&called, token = std::move(token)](Result<std::string>) { called = true; }));
    ASSERT_TRUE(w->close());
    app.pump();
    EXPECT_TRUE(alive.expired());
    EXPECT_FALSE(called);
    EXPECT_FALSE(w->eval("late")) << "a closed window refuses evaluations";
    // The refused "late" evaluation is not logged, nor are the answers.
    EXPECT_THAT(w->operations(), ElementsAre("eval console.log(1)", "eval_with_result 1+1",
                                             "eval_with_result document.title", "eval_with_result boom()",
                                             "eval_with_result never", "close"));
  });
}

TEST(HeadlessWindow, MonitorsAndCursor) {
  Harness h;
  const Monitor left = monitor("L", full_hd, full_hd_work, 1.0);
  const Monitor right = monitor("R", {{1920, -200}, {2560, 1440}}, {{1920, -200}, {2560, 1400}}, 1.25);
  // Index 1 makes the right monitor primary, although the left one holds the origin.
  h.platform.set_monitors({left, right}, 1);
  h.platform.set_cursor({2100, 300});
  h.run([&](HeadlessApp& app) {
    EXPECT_EQ(app.primary_monitor(), right);
    EXPECT_EQ(app.available_monitors(), (std::vector<Monitor>{left, right}));
    // A monitor owns its left and top edges but not its right one: x = 1919.9 is still on the left
    // monitor and x = 1920 is on the right. Both comparisons use fractional coordinates, so no
    // point falls between the two.
    EXPECT_EQ(app.monitor_from_point(1919.9, 0), left);
    EXPECT_EQ(app.monitor_from_point(1920, -200), right);
    EXPECT_EQ(app.monitor_from_point(-1, 0), std::nullopt);
    EXPECT_EQ(app.cursor_position().value(), (PhysicalPosition{2100, 300}));
    h.platform.set_cursor_error("no pointer");
    EXPECT_FALSE(app.cursor_position());

    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->current_monitor().value(), right) << "opens on the primary monitor";
    // 800 * 1.25 = 1000 and 600 * 1.25 = 750, from the primary monitor's scale.
    EXPECT_EQ(w->inner_size().value(), (PhysicalSize{1000, 750}));
    ASSERT_TRUE(w->set_position(PhysicalPosition{10, 10}));
    EXPECT_EQ(w->current_monitor().value(), left);
    EXPECT_EQ(w->scale_factor().value(), 1.0);
    // At x = -500 even an 800 pixel wide window still reaches onto the left monitor, yet that
    // overlap does not make it the current one.
    ASSERT_TRUE(w->set_position(PhysicalPosition{-500, 10}));
    EXPECT_EQ(w->current_monitor().value(), std::nullopt);
    EXPECT_EQ(w->scale_factor().value(), 1.25) << "off every monitor: the scale at creation";
    // An empty choice means "on no monitor" and overrides the position. Returning to the position
    // takes clear_monitor_override().
    w->set_monitor(std::nullopt);
    ASSERT_TRUE(w->set_position(PhysicalPosition{10, 10}));
    EXPECT_EQ(w->current_monitor().value(), std::nullopt) << "the test's choice wins";
    w->clear_monitor_override();
    EXPECT_EQ(w->current_monitor().value(), left);
  });
}

// The stages each kind of navigation is offered at, and what a denial at each stops.
TEST(HeadlessWindow, NavigationsAreOfferedAtTheirStages) {
  // Each case starts one navigation, answers the hook its own way, and states what the hook and
  // the load listener must record and which URL the window ends on.
  struct Case {
    const char* name;
    std::function<bool(HeadlessWindow&, HeadlessApp&)> start;
    std::function<bool(const NavigationRequest&)> answer;
    std::vector<std::string> seen;
    std::string url_after;
  };
  const auto allow = [](const NavigationRequest&) { return true; };
  const std::string index = "quillmar-asset://localhost/index.html";
  // For a page's own navigation, allowed early stages leave no entry in these lists, while a
  // denied one, or one for a scheme that is not served, does. The program's own navigation shows
  // its before-request stage even when allowed. Where a navigation is stopped, there is no load
  // entry and the URL remains the index page. Cases that expect a refusal negate load_page, so
  // start is true for each expected outcome.
  const std::vector<Case> cases = {
      {"a page's link", [](HeadlessWindow& w, HeadlessApp&) { return w.load_page("https://a.example/", {true, {}}); },
       allow, {"response https://a.example/ gesture", "load https://a.example/"}, "https://a.example/"},
      {"through two redirects",
       [](HeadlessWindow& w, HeadlessApp&) {
         return w.load_page("https://a.example/", {false, {"https://b.example/", "https://c.example/"}});
       },
       allow, {"response https://c.example/ redirected", "load https://c.example/"},
       "https://c.example/"},
      {"denied at a redirect",
       [](HeadlessWindow& w, HeadlessApp&) { return !w.load_page("https://a.example/", {false, {"https://b.example/"}}); },
       [](const NavigationRequest& r) { return r.stage != NavigationStage::Redirect; },
       {"redirect https://b.example/ redirected"}, index},
      {"a scheme no one serves",
       [](HeadlessWindow& w, HeadlessApp&) { return !w.load_page("quillmar-tarn://show", {true, {}}); }, allow,
       {"before-request quillmar-tarn://show gesture"}, index},
      {"the program's navigation",
       [](HeadlessWindow& w, HeadlessApp& app) {
         // navigate() only queues the request, and the pump carries it out.
         const bool queued = w.navigate("https://a.example/").ok();
         app.pump();
         return queued;
       },
       allow, {"before-request https://a.example/", "response https://a.example/", "load https://a.example/"},
       "https://a.example/"},
      {"the program's navigation, denied first",
       [](HeadlessWindow& w, HeadlessApp& app) {
         // Queuing succeeds even here, because the hook is not asked until the pump. The denial
         // shows only in the unchanged URL.
         const bool queued = w.navigate("https://a.example/").ok();
         app.pump();
         return queued;
       },
       [](const NavigationRequest&) { return false; }, {"before-request https://a.example/"}, index},
      {"a throwing hook denies",
       [](HeadlessWindow& w, HeadlessApp&) { return !w.load_page("https://a.example/"); },
       [](const NavigationRequest&) -> bool { throw std::runtime_error("no"); }, {"before-request https://a.example/"},
       index},
  };
  // start: whether the load did what the case expects of it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.run([&](HeadlessApp& app) {
      std::vector<std::string> seen;
      auto config = Harness::window("main");
      config.on_navigation = [&](const NavigationRequest& r) {
        // Answers alone act on nothing; what the hook acts on is what it is offered.
        if (!r.answer_only) {
          // Recorded before the case's answer runs, so a hook that throws still leaves its entry.
          seen.push_back(std::string(navigation_stage_name(r.stage)) + " " + r.url +
                         (r.redirected ? " redirected" : "") + (r.user_gesture ? " gesture" : ""));
        }
        return c.answer(r);
      };
      config.page_load_listeners = {[&](Window&, PageLoadEvent event, const std::string& url) {
        // A page load reports several events. Keeping only Committed gives one entry per page that
        // really replaced the old one.
        if (event == PageLoadEvent::Committed) seen.push_back("load " + url);
      }};
      auto w = Harness::open(app, std::move(config));
      ASSERT_TRUE(w);
      EXPECT_TRUE(c.start(*w, app));
      // The list is not cleared after the window opens, so this also shows that opening on the
      // index page adds no entry of its own.
      EXPECT_EQ(seen, c.seen);
      EXPECT_EQ(w->url(), c.url_after);
    });
  }
}

TEST(HeadlessWindow, EveryPageLoadListenerHearsEachEventEvenAfterOneThrows) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    std::vector<std::string> seen;
    auto config = Harness::window("main");
    config.page_load_listeners = {
        [&](Window&, PageLoadEvent event, const std::string&) {
          seen.push_back("first " + std::to_string(static_cast<int>(event)));
          // The exception must neither reach load_page, which still succeeds below, nor keep the
          // second listener from its turn.
          throw std::runtime_error("first listener");
        },
        [&](Window&, PageLoadEvent event, const std::string& url) {
          seen.push_back("second " + std::to_string(static_cast<int>(event)) + " " + url);
        }};
    auto w = Harness::open(app, std::move(config));
    ASSERT_TRUE(w);
    // Drops whatever was reported while the window opened, so that only the load below is
    // compared.
    seen.clear();
    ASSERT_TRUE(w->load_page("https://a.example/"));
    // The numbers are taken from the enumeration, so the test does not depend on the values of its
    // members.
    const auto started = std::to_string(static_cast<int>(PageLoadEvent::Started));
    const auto committed = std::to_string(static_cast<int>(PageLoadEvent::Committed));
    const auto finished = std::to_string(static_cast<int>(PageLoadEvent::Finished));
    // Both listeners hear one event, in the order they were registered, before the next event is
    // reported.
    EXPECT_EQ(seen, (std::vector<std::string>{"first " + started, "second " + started + " https://a.example/",
                                              "first " + committed, "second " + committed + " https://a.example/",
                                              "first " + finished, "second " + finished + " https://a.example/"}));
  });
}

TEST(HeadlessWindow, AUrlPolicyIsAskedOncePerUrl) {
  std::vector<std::string> asked;
  // The second function gives the same verdict without touching asked, so the list counts calls of
  // the first one only.
  auto hook = once_per_url([&](const std::string& url) {
    asked.push_back(url);
    return url != "https://denied.example/";
  }, [](const std::string& url) { return url != "https://denied.example/"; });
  using S = NavigationStage;
  struct Step {
    NavigationRequest request;
    bool allowed;
  };
  // The order matters, since the hook carries what it remembers from one step to the next. Only
  // the third step is answered from memory.
  const std::vector<Step> steps = {
      {{"https://a.example/", S::BeforeRequest, false, false}, true},
      {{"https://b.example/", S::Redirect, true, false}, true},
      {{"https://b.example/", S::Response, true, false}, true},       // decided at the redirect
      {{"https://b.example/", S::Response, false, true}, true},       // a new navigation to it: asked again
      {{"https://denied.example/", S::BeforeRequest, false, false}, false},
      {{"https://denied.example/", S::Response, false, false}, false},  // a denial is never remembered
  };
  for (const auto& step : steps) EXPECT_EQ(hook(step.request), step.allowed) << step.request.url;
  // Six steps lead to five questions: b is asked at its redirect and again for the new navigation,
  // and the denied URL is asked both times.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://a.example/", "https://b.example/", "https://b.example/",
                                             "https://denied.example/", "https://denied.example/"}));
}

}  // namespace
}  // namespace qm::fw::headless::testing
