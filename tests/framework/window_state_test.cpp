/*
 * Checks how the geometry and state of windows go to a JSON file and come back. Some tests give
 * the application the service, which then restores a window as it is created and saves at exit.
 * Others build a WindowStateService by hand in an application that has none, so that only the
 * explicit calls act. Windows record the operations done on them, and both they and the fake OS
 * can be told to fail, which shows what a partial failure leaves behind.
 */
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.hpp"
#include "framework/window_state.hpp"
#include "harness.hpp"
#include "os/special_files.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::ElementsAre;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The folder may not exist yet, since tests put the file in place before the application runs.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

nlohmann::json saved(const std::filesystem::path& path) {
  auto parsed = json::read(read_text(path));
  EXPECT_TRUE(parsed.ok()) << read_text(path);
  // A text that does not parse gives null after the failure is reported. Indexing null gives null
  // again, so a caller's comparisons fail without throwing.
  return parsed ? parsed.value() : nlohmann::json();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type, which st_mode also holds, and keeps the permission bits.
  return st.st_mode & 0777;
}

// An application with the window-state service; its folder is on the fake OS.
struct StateHarness : Harness {
  // Used while run_with_state builds the application, so a test has to fill it in before that
  // call.
  WindowStateSettings settings;
  // Has to be the same folder the application works out for itself, because the tests read and
  // write the file here directly.
  std::filesystem::path folder() const { return dir.path() / "config" / "io.quillmar.test"; }
  std::filesystem::path file() const { return folder() / ".window-state.json"; }

  int run_with_state(const std::function<void(HeadlessApp&)>& driver) {
    return run(driver, [&](AppBuilder& b) { b.add_window_state(settings); });
  }
};

TEST(WindowState, SavesAndRestoresThroughTheApplication) {
  StateHarness h;
  h.settings.denylist = {"overlay"};

  h.run_with_state([&](HeadlessApp& app) {
    auto main = Harness::open(app, Harness::window("main"));
    auto side = Harness::open(app, Harness::window("side"));
    auto overlay = Harness::open(app, Harness::window("overlay"));
    auto gone = Harness::open(app, Harness::window("gone", {300, 200}));
    ASSERT_TRUE(main && side && overlay && gone);
    ASSERT_TRUE(main->set_size(PhysicalSize{1440, 900}));
    ASSERT_TRUE(main->set_position(PhysicalPosition{100, 50}));
    // Saves every window but the deny-listed one in its normal state; the entries for "side" and
    // "gone" checked at the end date from here.
    ASSERT_TRUE(app.window_state()->save_all(app, state_flags::all));
    ASSERT_TRUE(gone->close());
    // Lets the close finish, so that "gone" is no longer an open window at the second save.
    app.pump();
    // Maximized and fullscreen geometry never replaces the normal one.
    ASSERT_TRUE(main->maximize());
    ASSERT_TRUE(main->set_fullscreen(true));
    ASSERT_TRUE(side->set_decorations(false));
    ASSERT_TRUE(side->hide());
    side->fail_always("inner_size", "unreadable");  // skipped: its first save stays
    ASSERT_TRUE(side->set_size(PhysicalSize{10, 10}));
    // Succeeds although `side` cannot be read: that window is passed over and the others are still
    // saved.
    ASSERT_TRUE(app.window_state()->save_all(app, state_flags::all));
  });

  auto file = saved(h.file());
  EXPECT_EQ(file["main"], nlohmann::json::parse(R"({"width":1440,"height":900,"x":100,"y":50,
      "maximized":true,"fullscreen":true,"visible":true,"decorated":true})"));
  // Both values come from the first save; neither the later width of 10 nor the removed
  // decorations got into the file.
  EXPECT_EQ(file["side"]["width"], 800);
  EXPECT_EQ(file["side"]["decorated"], true) << "a window whose reads fail keeps its saved entry";
  EXPECT_EQ(file["gone"]["width"], 300) << "entries of windows not open now are kept";
  EXPECT_FALSE(file.contains("overlay"));
  EXPECT_EQ(mode_of(h.folder()), 0700u);
  EXPECT_EQ(mode_of(h.file()), 0600u);
  // Counts the entries of the folder; the default-constructed iterator is the end.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.folder()), {}), 1) << "no temporary file left";

  // A new run restores the state when the window is created.
  StateHarness again;
  again.settings.denylist = {"overlay"};
  // The second harness has a folder of its own, so the saved file is carried over by hand.
  write_text(again.file(), read_text(h.file()));
  again.run_with_state([&](HeadlessApp& app) {
    auto main = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(main);
    // The normal size and position are set before maximizing and fullscreen, so that leaving those
    // states returns to them, as the checks below do. Showing comes last, when the window already
    // has its final shape.
    EXPECT_THAT(main->operations(), ElementsAre("set_decorations true", "set_size 1440x900", "set_position 100,50",
                                                "maximize", "set_fullscreen true", "show"));
    EXPECT_TRUE(main->is_fullscreen().value());
    ASSERT_TRUE(main->set_fullscreen(false));
    ASSERT_TRUE(main->unmaximize());
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{1440, 900}));
    EXPECT_EQ(main->outer_position().value(), (PhysicalPosition{100, 50}));
    auto overlay = Harness::open(app, Harness::window("overlay"));
    EXPECT_TRUE(overlay->operations().empty()) << "deny-listed windows are not restored";
  });
}

TEST(WindowState, RestoreAppliesOnlyTheFlagsAndPositionsOnAMonitor) {
  StateHarness h;
  // Fields are left out on purpose: neither entry has "decorated" or "fullscreen", and a missing
  // field must cause no operation.
  write_text(h.file(), R"({"on":{"width":640,"height":480,"x":1700,"y":900,"maximized":false,"visible":false},
                           "off":{"width":640,"height":480,"x":5000,"y":10}})");
  h.run([&](HeadlessApp& app) {
    // The application runs without a service of its own, so the operations recorded below come
    // from this one. The callback supplies the monitors a saved position is checked against.
    WindowStateService service({}, h.folder(), h.os, [&] { return app.available_monitors(); });
    auto on = Harness::open(app, Harness::window("on"));
    auto off = Harness::open(app, Harness::window("off"));
    ASSERT_TRUE(on && off);

    ASSERT_TRUE(service.restore(*on, state_flags::size));
    EXPECT_THAT(on->operations(), ElementsAre("set_size 640x480"));
    on->clear_operations();
    ASSERT_TRUE(service.restore(*on, state_flags::all));
    // "maximized" is false in the file and the window is not maximized, so no operation is needed
    // for it.
    EXPECT_THAT(on->operations(), ElementsAre("set_size 640x480", "set_position 1700,900", "hide"));

    // A position that no monitor holds is left out and is not an error, so the restore still
    // succeeds.
    ASSERT_TRUE(service.restore(*off, state_flags::all));
    EXPECT_THAT(off->operations(), ElementsAre("set_size 640x480")) << "no monitor holds 5000,10";

    auto missing = service.restore(*Harness::open(app, Harness::window("new")), state_flags::all);
    // A window without an entry in the file gets an error, not a silent success.
    EXPECT_FALSE(missing);

    on->clear_operations();
    // Only the next set_size fails. A refused call is not recorded, so the list below starts with
    // the position.
    on->fail_next("set_size", "refused");
    auto partial = service.restore(*on, state_flags::all);
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.error().message.find("refused"), std::string::npos);
    EXPECT_THAT(on->operations(), ElementsAre("set_position 1700,900", "hide")) << "later steps still run";
  });
}

TEST(WindowState, BadFilesAreErrorsAndAreReplacedOnSave) {
  struct Case {
    const char* name;
    std::string content;
    // Tells whether restore reports success. In neither case may it touch the window, since no
    // entry here holds a usable value.
    bool restore_ok;
  };
  // In the last case 5000000000 and 3000000000 are both above 2147483647, the largest signed
  // 32-bit value. The height 10 and y 0 beside them are in range but are not applied without their
  // partners.
  const std::vector<Case> cases = {
      {"not JSON", "{\"main\": {", false},
      {"an array", "[1,2,3]", false},
      {"duplicate keys", R"({"main":{"width":1},"main":{"width":2}})", false},
      {"invalid UTF-8", "{\"m\xff\":{}}", false},
      {"entry not an object", R"({"main":5})", false},
      {"mistyped fields are skipped", R"({"main":{"width":"wide","height":-3,"x":1.5,"y":null,"maximized":1}})",
       true},
      {"out of range", R"({"main":{"width":5000000000,"height":10,"x":3000000000,"y":0}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateHarness h;
    write_text(h.file(), c.content);
    h.run([&](HeadlessApp& app) {
      WindowStateService service({}, h.folder(), h.os);
      auto main = Harness::open(app, Harness::window("main"));
      ASSERT_TRUE(main);
      EXPECT_EQ(service.restore(*main, state_flags::all).ok(), c.restore_ok);
      EXPECT_TRUE(main->operations().empty());
      // A file that cannot be understood must not stop a save; its content is given up.
      ASSERT_TRUE(service.save_all(app, state_flags::all));
    });
    // 800 is the width of the open window, so the entry was written from it and not from the bad
    // content.
    EXPECT_EQ(saved(h.file())["main"]["width"], 800);
  }
}

// A FIFO that no one writes to, or a socket, where the state file should be:
// restore answers at once as for an unreadable file, and a save replaces it.
TEST(WindowState, AFifoOrSocketInPlaceOfTheFileIsNotWaitedOn) {
  for (auto kind : {os::testing::Special::Fifo, os::testing::Special::Socket}) {
    SCOPED_TRACE(os::testing::special_name(kind));
    StateHarness h;
    std::filesystem::create_directories(h.folder());
    ASSERT_TRUE(os::testing::make_special(kind, h.file()));
    h.run([&](HeadlessApp& app) {
      WindowStateService service({}, h.folder(), h.os);
      auto main = Harness::open(app, Harness::window("main"));
      ASSERT_TRUE(main);
      // Starts as an error with a text of its own, so that a restore that never ran cannot pass
      // the message check.
      Result<void> restored = make_error("not run");
      // Opening a FIFO for reading normally blocks until a writer comes; the bound of two seconds
      // is there to catch such a wait.
      EXPECT_TRUE(os::testing::ends_within(
          std::chrono::seconds(2), [&] { restored = service.restore(*main, state_flags::all); },
          os::testing::release_fifos(h.folder())))
          << "waited on it";
      // A success turns into an empty string, so it fails this comparison instead of reading an
      // error that is not there.
      EXPECT_EQ(restored ? std::string() : restored.error().message, "The window state file cannot be read.");
      ASSERT_TRUE(service.save_all(app, state_flags::all));
    });
    EXPECT_EQ(saved(h.file())["main"]["width"], 800);
  }
}

TEST(WindowState, AFailedWriteKeepsTheSavedFileAndLeavesNoTemporary) {
  // One round for each file operation of a save, so the failure strikes when the temporary file is
  // created, while it is filled and closed, and when it replaces the old one.
  for (const char* operation : {"create_new_file", "write", "flush", "close", "rename_replace"}) {
    SCOPED_TRACE(operation);
    StateHarness h;
    write_text(h.file(), R"({"main":{"width":800,"height":600}})");
    h.run_with_state([&](HeadlessApp& app) {
      Harness::open(app, Harness::window("main"));
      h.os->fail_always(operation, "disk refused");
      auto outcome = app.window_state()->save_all(app, state_flags::all);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().message, "disk refused");
      // Compared as text, so even a rewrite with equal values but another layout would be noticed.
      EXPECT_EQ(read_text(h.file()), R"({"main":{"width":800,"height":600}})");
      // Has to come before the exit, whose own save would otherwise fail as well.
      h.os->clear_failures();
      app.request_exit(0);
    });
    // The exit saves again, successfully; no temporary file is left behind.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.folder())) {
      ++files;
      EXPECT_EQ(entry.path().filename(), ".window-state.json");
    }
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
}  // namespace qm::fw::headless::testing
