/*
 * Runs the operating-system layer that system_os() returns against the real file system,
 * environment, clock, random source and child processes, with one set of tests for Linux and
 * Windows. The file tests build their entries in a TempFolder, act through the Os or through a
 * folder or program file it opened, and then look at the outcome, often with std::filesystem so
 * that the layer is not its own witness. A result is first checked for success, and after that its
 * value or error is read. Steps that need links depend on make_link succeeding, and _WIN32 and
 * on_windows select what differs between the systems.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "os/os.hpp"
#include "special_files.hpp"
#include "test_support.hpp"

namespace qm::os {
namespace {

using testing::bytes_of;
using testing::make_link;
using testing::read_text;
using testing::set_env;
using testing::system_os;
using testing::TempFolder;

// The folder answers are expected to end in this id as a single folder name, while an empty id is
// expected to be refused.
constexpr const char* app_id = "io.quillmar.app";

#ifdef _WIN32
// A constant besides the macro, so that both branches of an if on it are compiled on either
// system.
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Gives a path as UTF-8 for messages and comparisons. On Windows path.string() would convert to
// the ANSI code page, which cannot hold every name used here; on Linux the native bytes are taken
// as they are.
std::string text_of(const std::filesystem::path& path) {
#ifdef _WIN32
  // u8string() yields char8_t characters, which do not convert to std::string by themselves, so
  // they are copied one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

#ifndef _WIN32
// The XDG variables are the Linux convention; Windows has its known folders.
struct FolderCase {
  // Names the row in the trace, so a failure inside the loop tells which row it came from.
  const char* name;
  // In these three, nullopt leaves the variable unset, while "" sets it to an empty value; the
  // table tests both.
  std::optional<std::string> home;
  std::optional<std::string> data_home;
  std::optional<std::string> config_home;
  std::string data;  // "<pw>" stands for the password database's home folder
  // The data folder above is expected from both the roaming and the local call; this one from the
  // config call.
  std::string config;
};

// The home folder from the user's password entry, independent of HOME, or "" when there is no
// entry. getpwuid returns storage that a later call may overwrite, so the text is copied out
// before returning.
std::string passwd_home() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Replaces a leading "<pw>", four characters long, and leaves other text alone. With the home
// folder /home/u, "<pw>/.config/x" becomes "/home/u/.config/x".
std::string expand(std::string s) {
  if (s.rfind("<pw>", 0) == 0) s = passwd_home() + s.substr(4);
  return s;
}

// Sets the three variables row by row and compares the folders that come out. An absolute XDG
// value wins; an unset, empty or relative one gives way to HOME, and a missing or relative HOME to
// the password database.
TEST(Os, FoldersFollowXdgVariables) {
  const std::vector<std::string> names = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  // Holds copies, parallel to names by index, because the pointers getenv returns may not survive
  // the changes below.
  std::vector<std::optional<std::string>> saved;
  for (const auto& name : names) {
    const char* v = std::getenv(name.c_str());
    // Keeps a variable that was unset apart from one that was empty, so that each goes back to its
    // own state.
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  const std::vector<FolderCase> cases = {
      {"defaults under HOME", "/home/u", std::nullopt, std::nullopt,
       "/home/u/.local/share/io.quillmar.app", "/home/u/.config/io.quillmar.app"},
      {"absolute XDG values", "/home/u", "/data", "/conf", "/data/io.quillmar.app", "/conf/io.quillmar.app"},
      {"empty XDG values are ignored", "/home/u", "", "", "/home/u/.local/share/io.quillmar.app",
       "/home/u/.config/io.quillmar.app"},
      {"relative XDG values are ignored", "/home/u", "rel/data", "./conf",
       "/home/u/.local/share/io.quillmar.app", "/home/u/.config/io.quillmar.app"},
      {"no HOME: password database", std::nullopt, std::nullopt, "/conf",
       "<pw>/.local/share/io.quillmar.app", "/conf/io.quillmar.app"},
      {"relative HOME: password database", "home/u", std::nullopt, std::nullopt,
       "<pw>/.local/share/io.quillmar.app", "<pw>/.config/io.quillmar.app"},
  };
  // The same object serves all rows, so the test passes only if the variables are looked up at
  // each call and not kept from its creation.
  auto os = system_os();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set or unset in every row, so no value carries over from the row
    // before.
    set_env("HOME", c.home);
    set_env("XDG_DATA_HOME", c.data_home);
    set_env("XDG_CONFIG_HOME", c.config_home);
    auto roaming = os->roaming_app_data_dir(app_id);
    auto local = os->local_app_data_dir(app_id);
    auto config = os->app_config_dir(app_id);
    ASSERT_TRUE(roaming && local && config);
    // Linux has no split between roaming and local data, so both calls must give the same folder.
    EXPECT_EQ(roaming.value(), expand(c.data));
    EXPECT_EQ(local.value(), expand(c.data));
    EXPECT_EQ(config.value(), expand(c.config));
  }
  // Puts the environment back for the tests that follow in the same process.
  for (std::size_t i = 0; i < names.size(); ++i) set_env(names[i], saved[i]);
  EXPECT_FALSE(os->app_config_dir(""));
}
#else
// The known folders depend on the user's profile, so the test checks their shape and not a fixed
// path: absolute, and ending in the id.
TEST(Os, FoldersAreTheUsersKnownFolders) {
  auto os = system_os();
  auto roaming = os->roaming_app_data_dir(app_id);
  auto local = os->local_app_data_dir(app_id);
  auto config = os->app_config_dir(app_id);
  ASSERT_TRUE(roaming && local && config);
  for (const auto& folder : {roaming.value(), local.value(), config.value()}) {
    EXPECT_TRUE(folder.is_absolute()) << text_of(folder);
    EXPECT_EQ(folder.filename(), app_id);
  }
  // The id sits directly below the known folder, so the parent's name tells which one was chosen,
  // as in ...\AppData\Roaming\io.quillmar.app.
  EXPECT_EQ(roaming.value().parent_path().filename(), "Roaming");
  EXPECT_EQ(local.value().parent_path().filename(), "Local");
  // On Windows the configuration belongs to the roaming data, where Linux keeps a separate folder
  // for it.
  EXPECT_EQ(config.value(), roaming.value());
  EXPECT_FALSE(os->app_config_dir(""));
}
#endif

// Randomness itself cannot be proved here; the test looks for a buffer left unfilled or filled
// alike twice.
TEST(Os, RandomBytesFillTheWholeBufferAndDiffer) {
  auto os = system_os();
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(os->random_bytes(a));
  ASSERT_TRUE(os->random_bytes(b));
  // Two equal draws of 32 bytes have a chance of 1 in 2^256, so equality means that the buffers
  // were not really filled.
  EXPECT_NE(a, b);
  // Large enough to need several reads; a short read would leave a zero tail.
  std::vector<std::uint8_t> big(4 << 20, 0);
  ASSERT_TRUE(os->random_bytes(big));
  // The buffer of 4 MiB starts as zeros, so its last 64 bytes stay zero if filling stops early;
  // real random bytes would all be zero once in 2^512 draws.
  auto tail = std::vector<std::uint8_t>(big.end() - 64, big.end());
  EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t x) { return x == 0; }));
  // An empty buffer is a success with nothing to do, not an error.
  EXPECT_TRUE(os->random_bytes(std::span<std::uint8_t>()));
}

// Covers the steady clock, the plain sleep and the wall clock, with bounds loose enough for a busy
// machine.
TEST(Os, ClocksAdvanceAsExpected) {
  auto os = system_os();
  auto& clock = os->clock();
  auto previous = clock.monotonic_now();
  for (int i = 0; i < 10000; ++i) {
    auto now = clock.monotonic_now();
    // Equal readings are allowed, since the clock's step may be coarser than one turn of the loop;
    // going backwards is not.
    ASSERT_GE(now, previous);
    previous = now;
  }
  auto before = clock.monotonic_now();
  clock.sleep_for(std::chrono::milliseconds(20));
  // There is a lower bound but no upper one: a sleep may last longer than asked under load, but
  // must not be shorter.
  EXPECT_GE(clock.monotonic_now() - before, std::chrono::milliseconds(20));
  clock.sleep_for(std::chrono::milliseconds(-5));  // returns at once

  auto system_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Both sides count milliseconds since the Unix epoch. They are read one after the other, so up
  // to a second of difference is accepted in either direction.
  EXPECT_LT(std::llabs(clock.unix_time_ms() - system_ms), 1000);
}

// The returned bool tells why the sleep ended: false for the deadline, true for a stop request.
TEST(Os, ASleepEndsAtItsDeadlineOrAtOnceOnAStop) {
  auto os = system_os();
  auto& clock = os->clock();
  // Its stop is never requested, so the deadline is the one thing that can end this sleep.
  std::stop_source never;
  const auto deadline = clock.monotonic_now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(clock.sleep_until(deadline, never.get_token()));
  EXPECT_GE(clock.monotonic_now(), deadline);

  // An hour's sleep: only the stop can end it within the test's time.
  std::stop_source stop;
  // Written by the sleeping thread and read after join(), which orders the two accesses without a
  // lock. It stays empty if the call never returned a value.
  std::optional<bool> stopped;
  const auto in_an_hour = clock.monotonic_now() + std::chrono::hours(1);
  std::thread sleeper([&] { stopped = clock.sleep_until(in_an_hour, stop.get_token()); });
  // The request may come before the thread has begun to sleep or while it sleeps. Either way the
  // result must be true, so a stop made beforehand must not be missed.
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(stopped, std::optional<bool>(true));
}

// Asks about each kind of entry by name, and checks that a link is reported as a link whether or
// not its target exists.
TEST(Os, EntryInfoDescribesTheEntryItselfAndNeverFollowsALink) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  std::ofstream(root / "file") << "12345";
  std::filesystem::create_directory(root / "dir");
  // True only when both links could be made. "missing" is never created, so "dangling" points at
  // nothing.
  const bool links = make_link(root / "file", root / "link", false) && make_link(root / "missing", root / "dangling", false);

  struct Case {
    const char* name;
    // Empty where no entry is expected.
    std::optional<EntryKind> kind;
    bool needs_links = false;
  };
  // "file/below" goes through a regular file as if it were a folder. That counts as no entry
  // there, just like a plain missing name, and not as a failure.
  const std::vector<Case> cases = {
      {"file", EntryKind::RegularFile},
      {"dir", EntryKind::Directory},
      {"link", EntryKind::SymbolicLink, true},
      {"dangling", EntryKind::SymbolicLink, true},
      {"missing", std::nullopt},
      {"file/below", std::nullopt},
  };
  auto os = system_os();
  for (const auto& c : cases) {
    if (c.needs_links && !links) continue;
    SCOPED_TRACE(c.name);
    auto info = os->entry_info(root / c.name);
    // The answer has two layers: the result tells whether the question could be answered, and the
    // optional inside it whether there is an entry.
    ASSERT_TRUE(info) << info.error().message;
    // Stops the test on a mismatch, so the dereference below never meets an empty optional.
    ASSERT_EQ(info.value().has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(info.value()->kind, *c.kind);
    }
  }
  EXPECT_EQ(os->entry_info(root / "file").value()->size, 5u);
  // Unlike a name that is merely missing, an empty path is an error.
  EXPECT_FALSE(os->entry_info(""));
}

// Goes through the life of an open folder: what can be opened, creating, replacing, counting and
// removing entries in it, and what it means once its path has changed.
TEST(Os, AnOpenedFolderWorksOnItsOwnEntriesAndNeverFollowsALink) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directory(root / "dir");
  std::ofstream(root / "file") << "x";
  const bool links = make_link(root / "dir", root / "link", true);
  auto os = system_os();
  // "link" leads to a real folder and is still refused, so the refusal is about the link and not
  // about its target.
  for (const char* name : {"link", "file", "missing"}) {
    if (std::string(name) == "link" && !links) continue;
    EXPECT_FALSE(os->open_directory(root / name)) << name;
  }

  auto opened = os->open_directory(root / "dir");
  ASSERT_TRUE(opened) << opened.error().message;
  // A reference into the object that opened owns, which therefore has to stay alive to the end of
  // the test.
  auto& dir = *opened.value();
  auto a = dir.create_new_file("a", 0600);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(a.value()->write(bytes_of("abc")));
  ASSERT_TRUE(a.value()->flush());
  ASSERT_TRUE(a.value()->close());
  // A closed file refuses further writes with an error, though the object still exists.
  EXPECT_FALSE(a.value()->write(bytes_of("more")));
  EXPECT_FALSE(dir.create_new_file("a", 0600)) << "an existing file is never replaced";
  if (links) {
    // Creating a file through this link would make root/elsewhere, outside the open folder; so
    // both the refusal and the absence of that file are checked.
    ASSERT_TRUE(make_link(root / "elsewhere", root / "dir" / "dangling", false));
    EXPECT_FALSE(dir.create_new_file("dangling", 0600));
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  }
  // A name given to an open folder must be one entry directly in it: empty names, the dot names
  // and anything with a separator are refused, so "../escape" cannot reach the parent.
  for (const char* name : {"", ".", "..", "../escape", "sub/x"}) EXPECT_FALSE(dir.create_new_file(name, 0600)) << name;
  EXPECT_FALSE(std::filesystem::exists(root / "escape"));

  std::ofstream(root / "dir" / "b") << "old";
  auto renamed = dir.rename_replace("a", "b");
  ASSERT_TRUE(renamed) << renamed.error().message;
  // Reads "abc" at the name that held "old", which shows that the rename replaced the content of
  // b.
  EXPECT_EQ(os->read_file(root / "dir" / "b", 100).value(), std::vector<std::uint8_t>({'a', 'b', 'c'}));
  EXPECT_TRUE(dir.sync());
  EXPECT_EQ(dir.count_entries(100).value(), links ? 2u : 1u);  // b, and dangling where links are made
  // The count stops at the limit given, so a limit of 1 answers 1 even where the folder holds two
  // entries.
  EXPECT_EQ(dir.count_entries(1).value(), 1u);
  ASSERT_TRUE(dir.remove_file("b"));
  // Removing a single missing file is an error, unlike removing a missing tree.
  EXPECT_FALSE(dir.remove_file("b"));

  // The folder's path now names another folder: the open folder is still the one it was.
  std::filesystem::rename(root / "dir", root / "moved");
  std::filesystem::create_directory(root / "dir");
  // No path is given here, so the new file shows which folder the object stands for: it must
  // appear in "moved" and not in the new "dir".
  ASSERT_TRUE(dir.create_new_file("c", 0600));
  EXPECT_TRUE(std::filesystem::exists(root / "moved" / "c"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "dir"));
}

// Removal never leaves the folder it was given: links met on the way stay,
// their targets untouched, and everything else goes.
TEST(Os, RemovingATreeNeverFollowsALink) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  // Stands for a user's files outside the tree. Links point here, and both files must hold "keep"
  // at the end.
  std::filesystem::create_directories(root / "outside" / "project");
  std::ofstream(root / "outside" / "thesis.txt") << "keep";
  std::ofstream(root / "outside" / "project" / "notes") << "keep";
  auto os = system_os();
  auto opened = os->open_directory(root);
  ASSERT_TRUE(opened);
  auto& dir = *opened.value();

  ASSERT_TRUE(dir.create_directory("tree", 0700));
  EXPECT_FALSE(dir.create_directory("tree", 0700)) << "an existing folder is an error";
  auto tree = dir.open_directory("tree");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree.value()->create_directory("sub", 0700));
  ASSERT_TRUE(tree.value()->create_new_file("file", 0600));
  EXPECT_EQ(tree.value()->entry_info("sub").value()->kind, EntryKind::Directory);
  // The inner value() needs the call to have succeeded, so this expects an answer of "no entry"
  // and not an error.
  EXPECT_FALSE(tree.value()->entry_info("missing").value());
  auto names = tree.value()->list();
  ASSERT_TRUE(names);
  // A folder's listing has no promised order, so it is sorted before the comparison; the dot
  // entries are not part of it.
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"file", "sub"}));
  // Gives up the open folder before it is removed, since on Windows a folder may stay in place
  // while a handle to it is open.
  tree.value().reset();
  ASSERT_TRUE(dir.remove_tree("tree"));
  EXPECT_FALSE(std::filesystem::exists(root / "tree"));
  EXPECT_TRUE(dir.remove_tree("tree")) << "nothing to remove is no failure";

  if (!make_link(root / "outside", root / "top-link", true)) GTEST_SKIP() << "links cannot be made here";
  // A tree with a plain file and a link on each of two levels: "deep" holds a link to a folder,
  // and "mixed" one to a file.
  std::filesystem::create_directories(root / "mixed" / "deep");
  std::ofstream(root / "mixed" / "file") << "x";
  std::ofstream(root / "mixed" / "deep" / "file") << "x";
  ASSERT_TRUE(make_link(root / "outside", root / "mixed" / "deep" / "link", true));
  ASSERT_TRUE(make_link(root / "outside" / "thesis.txt", root / "mixed" / "file-link", false));
  std::filesystem::create_directory(root / "plain");

  const std::string left_top = "Left the symbolic link " + text_of(root / "top-link") + " as it is.";
  auto refused = dir.remove_tree("top-link");
  // On an unexpected success the empty text fails the comparison, and error() is not touched on a
  // result that has none.
  EXPECT_EQ(refused ? std::string() : refused.error().message, left_top);
  EXPECT_FALSE(dir.open_directory("top-link")) << "a link is no folder to open";
  EXPECT_FALSE(dir.remove_file("top-link"));
  EXPECT_EQ(dir.entry_info("top-link").value()->kind, EntryKind::SymbolicLink);
  // Reported as a failure because the links stay, and with them the folders that hold them; the
  // files beside them are removed all the same, as checked below.
  EXPECT_FALSE(dir.remove_tree("mixed"));
  // The call by path refuses a link at the top just as the open folder does.
  EXPECT_FALSE(os->remove_all(root / "top-link"));
  EXPECT_FALSE(dir.rename_replace("plain", "top-link")) << "a link is not replaced either";

  // symlink_status looks at the link itself, where status would answer for the folder it leads to.
  EXPECT_EQ(std::filesystem::symlink_status(root / "top-link").type(), std::filesystem::file_type::symlink);
  EXPECT_TRUE(std::filesystem::is_symlink(root / "mixed" / "deep" / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(root / "mixed" / "file-link"));
  EXPECT_FALSE(std::filesystem::exists(root / "mixed" / "file"));
  EXPECT_FALSE(std::filesystem::exists(root / "mixed" / "deep" / "file"));
  EXPECT_EQ(read_text(root / "outside" / "thesis.txt"), "keep");
  EXPECT_EQ(read_text(root / "outside" / "project" / "notes"), "keep");
}

// What an open program file answers is the file that was opened, whatever
// its path names later, and opened sealed, the bytes it held then.
TEST(Os, AProgramFileIsTheFileThatWasOpened) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  std::ofstream(root / "program") << "first";
  std::ofstream(root / "other") << "second";
  auto os = system_os();
  // The second argument is the largest size accepted. "first" has exactly 5 bytes, so the bound is
  // inclusive.
  auto opened = os->open_sealed_program(root / "program", 5);
  ASSERT_TRUE(opened) << opened.error().message;
  ProgramFile& file = *opened.value();
  EXPECT_EQ(file.path(), root / "program");
  EXPECT_EQ(file.info().value().kind, EntryKind::RegularFile);
  // Compared with the resolved path rather than with root / "program", because the temporary
  // folder may itself be reached by another spelling or through a link.
  const auto canonical = os->canonical_path(root / "program").value();
  auto location = file.location();
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(text_of(location.value()), text_of(canonical));

  // Reads again from offset 0 on each call, so it shows what the open file answers at that moment.
  // "(failed)" keeps an error apart from an empty file.
  const auto content = [&] {
    std::array<std::uint8_t, 16> buffer{};
    auto got = file.read_at(0, buffer);
    return got ? std::string(reinterpret_cast<const char*>(buffer.data()), got.value()) : std::string("(failed)");
  };
  EXPECT_EQ(content(), "first");
  std::array<std::uint8_t, 4> tail{};
  // Asks for 4 bytes at offset 3 of "first", where just "st" is left: a read near the end is short
  // and gives 2.
  EXPECT_EQ(file.read_at(3, tail).value(), 2u);
  // Reading at the very end gives 0 bytes and is no error.
  EXPECT_EQ(file.read_at(5, tail).value(), 0u);

  if (on_windows) {
    // Held open, it can be neither replaced nor deleted nor written.
    std::error_code ec;
    // The form with an error code reports the refusal in ec instead of throwing.
    std::filesystem::rename(root / "other", root / "program", ec);
    EXPECT_TRUE(ec) << "replaced while open";
    std::filesystem::remove(root / "program", ec);
    EXPECT_TRUE(ec) << "deleted while open";
    // Opening for append fails here, the insertion leaves the stream failed, and a failed stream
    // converts to false.
    EXPECT_FALSE(std::ofstream(root / "program", std::ios::app) << "more") << "written while open";
  } else {
    // Truncates and rewrites the same file, which a mere open descriptor would see, so the sealed
    // content has to be kept apart from the file on disk.
    std::ofstream(root / "program") << "rewritten";
    EXPECT_EQ(content(), "first") << "the open file reads as it was when opened, though rewritten in place";
    // Here the path gets a different file, while the open object must stay with the earlier one.
    std::filesystem::rename(root / "other", root / "program");
    EXPECT_EQ(content(), "first") << "a file renamed over the path is not the open file";
    std::ofstream(root / "long") << "longer";
    // "longer" has 6 bytes, one above the bound of 5.
    EXPECT_FALSE(os->open_sealed_program(root / "long", 5)) << "larger than its bound";
  }
  EXPECT_EQ(content(), "first");

  if (make_link(root / "other-target", root / "link", false)) {
    // The target is written after the link, so at the time of the opens the link leads to a
    // regular file, and the refusal cannot come from a missing target.
    std::ofstream(root / "other-target") << "x";
    EXPECT_FALSE(os->open_program(root / "link")) << "a link is not opened";
    EXPECT_FALSE(os->open_sealed_program(root / "link", 100)) << "a link is not opened";
  }
  EXPECT_FALSE(os->open_program(root / "missing"));
  EXPECT_FALSE(os->open_sealed_program(root / "missing", 100));
}

// What is no regular file where a file of ours should be is refused at once,
// as a folder there is: none of the opens waits on it.
void expect_refused_at_once(Os& os, const std::filesystem::path& path, const std::function<void()>& release) {
  SCOPED_TRACE(text_of(path));
  const auto message = [](const auto& result) { return result ? std::string("(no error)") : result.error().message; };
  // Filled by the work below and compared after it. A call that wrongly succeeds leaves "(no
  // error)".
  std::string read, opened, sealed;
  // The three calls share one limit of two seconds, so a single open that waits for another party
  // fails the check.
  EXPECT_TRUE(testing::ends_within(
      std::chrono::seconds(2),
      [&] {
        read = message(os.read_file(path, 100));
        opened = message(os.open_program(path));
        sealed = message(os.open_sealed_program(path, 100));
      },
      release))
      << "waited on it";
  // All three calls must give the same text, which names the path as UTF-8.
  const std::string refused = "Not a regular file: " + text_of(path) + ".";
  EXPECT_EQ(read, refused);
  EXPECT_EQ(opened, refused);
  EXPECT_EQ(sealed, refused);
}

#ifndef _WIN32
TEST(Os, NoFifoSocketOrDeviceIsOpenedAsAFileOfOurs) {
  TempFolder temp;
  auto os = system_os();
  // Opening a FIFO for reading normally waits for a writer, and a socket cannot be opened as a
  // file at all. Neither may show: both must get the plain refusal about the kind of file.
  for (auto kind : {testing::Special::Fifo, testing::Special::Socket}) {
    const auto path = temp.path() / testing::special_name(kind);
    ASSERT_TRUE(testing::make_special(kind, path)) << path;
    expect_refused_at_once(*os, path, testing::release_fifos(temp.path()));
  }
  // /dev/null opens and reads without waiting, so here the kind of file alone must lead to the
  // refusal, and there is nothing to release.
  expect_refused_at_once(*os, "/dev/null", [] {});
}
#else
TEST(Os, NoPipeIsOpenedAsAFileOfOurs) {
  // Random bytes keep the pipe's name apart from those of other test runs on the same machine.
  std::uint8_t bytes[8];
  ASSERT_TRUE(system_os()->random_bytes(bytes));
  std::wstring name = L"\\\\.\\pipe\\qm-test-";
  // Each byte gives one hex digit from its low four bits: 0xA7 & 15 is 7, which adds '7'. Eight
  // bytes make eight digits.
  for (auto b : bytes) name += L"0123456789abcdef"[b & 15];
  // One instance for each open, each waiting for its client to connect.
  std::vector<HANDLE> instances;
  // Three instances for the read and the two program opens, the same number as the instance limit
  // passed below.
  for (int i = 0; i < 3; ++i) {
    instances.push_back(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 3, 4096, 4096, 0, nullptr));
    ASSERT_NE(instances.back(), INVALID_HANDLE_VALUE);
  }
  // Disconnecting the server's side ends a client's wait on the pipe, so a hanging call can
  // return.
  expect_refused_at_once(*system_os(), name, [&] {
    for (HANDLE instance : instances) DisconnectNamedPipe(instance);
  });
  // The pipe's name disappears when its last instance is closed.
  for (HANDLE instance : instances) CloseHandle(instance);
}
#endif

// Each failure reads the same on Linux and Windows.
TEST(Os, FailuresReadAlikeOnEverySystem) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  std::ofstream(root / "file") << "12345";
  std::filesystem::create_directory(root / "dir");
  auto os = system_os();
  // Builds the expected messages with paths in the same UTF-8 form that the layer must use.
  const auto shown = [](const std::filesystem::path& path) { return text_of(path); };
  const auto message = [](const auto& result) { return result ? std::string("(no error)") : result.error().message; };

  EXPECT_EQ(message(os->create_new_file(root / "file", 0600)), "Cannot create " + shown(root / "file") + ": File exists.");
  EXPECT_EQ(message(os->create_new_file(root / "none" / "f", 0600)),
            "Cannot create " + shown(root / "none" / "f") + ": No such file or directory.");
  EXPECT_EQ(message(os->read_file(root / "missing", 10)),
            "Cannot open " + shown(root / "missing") + ": No such file or directory.");
  EXPECT_EQ(message(os->read_file(root / "dir", 10)), "Not a regular file: " + shown(root / "dir") + ".");
  // The file has 5 bytes and the limit is 4; a file above the limit is an error and not cut short.
  EXPECT_EQ(message(os->read_file(root / "file", 4)), "The file is too large: " + shown(root / "file") + ".");
  EXPECT_EQ(message(os->create_directory(root / "dir", 0700)),
            "Cannot create the folder " + shown(root / "dir") + ": File exists.");
  // The message names the part of the path that is in the way, "file", and not the whole path that
  // was asked for.
  EXPECT_EQ(message(os->create_directories(root / "file" / "sub", 0700)),
            "Cannot create the folder " + shown(root / "file") + ": File exists.");
  EXPECT_EQ(message(os->remove_file(root / "missing")),
            "Cannot remove " + shown(root / "missing") + ": No such file or directory.");
  // The message names the place to be replaced, although it is the source that is missing.
  EXPECT_EQ(message(os->rename_replace(root / "missing", root / "file")),
            "Cannot replace " + shown(root / "file") + ": No such file or directory.");
  EXPECT_EQ(message(os->open_directory(root / "file")),
            "Cannot open the folder " + shown(root / "file") + ": Not a directory.");
  EXPECT_EQ(message(os->open_directory(root / "missing")),
            "Cannot open the folder " + shown(root / "missing") + ": No such file or directory.");
  EXPECT_EQ(message(os->canonical_path(root / "missing")),
            "Cannot resolve " + shown(root / "missing") + ": No such file or directory.");
  if (make_link(root / "file", root / "link", false) && make_link(root / "dir", root / "folder-link", true)) {
    // A link at the end of the path is refused, though its target is a readable file; Windows must
    // use the same words as Linux.
    EXPECT_EQ(message(os->read_file(root / "link", 10)),
              "Cannot open " + shown(root / "link") + ": Too many levels of symbolic links.");
    // A link to a folder fails with the words used for a regular file, not with those about links.
    EXPECT_EQ(message(os->open_directory(root / "folder-link")),
              "Cannot open the folder " + shown(root / "folder-link") + ": Not a directory.");
  }
  EXPECT_EQ(message(os->create_new_file("", 0600)), "The path is empty.");
  EXPECT_TRUE(os->remove_all(root / "missing")) << "nothing to remove is no failure";
}

TEST(Os, NonAsciiNamesAndLongPathsWork) {
  TempFolder temp;
  auto os = system_os();
  // Deeper than the 260 characters that Win32 paths allow without their extended form.
  std::filesystem::path deep = temp.path() / std::filesystem::path(u8"Grüße-日本");
  // Twelve names of 30 equal letters, "aaa..." to "lll...", add 31 characters each with the
  // separator: 372 beyond the temporary folder and its first subfolder.
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(deep.native().size(), 400u);
  ASSERT_TRUE(os->create_directories(deep, 0700));
  EXPECT_TRUE(os->create_directories(deep, 0700)) << "existing folders are fine";
  const std::filesystem::path file = deep / std::filesystem::path(u8"ñame-é.txt");
  auto created = os->create_new_file(file, 0600);
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_TRUE(created.value()->write(bytes_of("content")));
  ASSERT_TRUE(created.value()->close());
  // "content" has 7 bytes.
  EXPECT_EQ(os->read_file(file, 100).value().size(), 7u);
  EXPECT_EQ(os->entry_info(file).value()->kind, EntryKind::RegularFile);
  ASSERT_TRUE(os->rename_replace(file, deep / "renamed"));
  // Wine 8 finds no final path longer than 260 characters; Windows and Linux do.
  const std::filesystem::path resolved =
      testing::under_wine() ? temp.path() / std::filesystem::path(u8"Grüße-日本") : deep / "renamed";
  auto canonical = os->canonical_path(resolved);
  ASSERT_TRUE(canonical) << canonical.error().message;
  // Only the last name is compared, since the folders before it may resolve to another spelling.
  EXPECT_EQ(canonical.value().filename(), resolved.filename());
  auto opened = os->open_directory(deep);
  ASSERT_TRUE(opened);
  // Names given to an open folder are UTF-8 bytes on both systems. These spell the name that is
  // looked up as a path on the next line.
  ASSERT_TRUE(opened.value()->create_new_file("\xe6\x97\xa5\xe6\x9c\xac.txt", 0600));  // UTF-8
  EXPECT_TRUE(std::filesystem::exists(deep / std::filesystem::path(u8"日本.txt")));
  // Closes the deepest folder before the whole tree is removed, so that no open handle holds it in
  // place.
  opened.value().reset();
  ASSERT_TRUE(os->remove_all(temp.path() / std::filesystem::path(u8"Grüße-日本")));
  EXPECT_FALSE(os->entry_info(deep).value());
}

TEST(Os, ProcessAndExecutable) {
  auto os = system_os();
#ifdef _WIN32
  EXPECT_EQ(os->process_id(), GetCurrentProcessId());
#else
  EXPECT_EQ(os->process_id(), static_cast<std::uint32_t>(getpid()));
#endif
  auto exe = os->executable_path();
  ASSERT_TRUE(exe);
  // stem() drops the extension, so test_os and test_os.exe both match.
  EXPECT_EQ(exe.value().stem(), "test_os");
  EXPECT_TRUE(exe.value().is_absolute());
  auto dir = os->resource_dir();
  ASSERT_TRUE(dir);
  // Resources are looked for beside the executable.
  EXPECT_EQ(dir.value(), exe.value().parent_path());
  EXPECT_TRUE(os->supports_meeting_capture());  // Linux always; the test prefix of Wine is Windows 10
}

// Work that fails half-way, and work that succeeds, leaves no handle open.
TEST(Os, NoHandleOutlivesItsWork) {
  TempFolder temp;
  const std::filesystem::path& root = temp.path();
  std::ofstream(root / "file") << "12345";
  auto os = system_os();
  // The results are dropped at once, and whatever they own must be closed with them. The calls mix
  // failures, such as a read limit of 2 for a file of 5 bytes, with successes.
  const auto work = [&] {
    (void)os->create_new_file(root / "file", 0600);
    (void)os->read_file(root / "file", 2);
    (void)os->read_file(root / "missing", 2);
    (void)os->open_directory(root / "file");
    (void)os->entry_info(root / "file");
    (void)os->canonical_path(root / "file");
    (void)os->start_process({root / "missing.exe", {}, {}});
    if (auto dir = os->open_directory(root)) {
      (void)dir.value()->create_new_file("file", 0600);
      (void)dir.value()->count_entries(10);
      (void)dir.value()->rename_replace("missing", "other");
    }
    // This child ends by itself, and its exit is waited for.
    if (auto started = os->start_process({testing::test_child(), {"report", "out", "err", "0"}, {}})) {
      (void)started.value().child->wait_for_exit(std::chrono::seconds(10));
    }
    // This one would sleep for a minute, so it is ended without any time to finish; that way of
    // ending must not leave handles behind either.
    if (auto started = os->start_process({testing::test_child(), {"sleep", "60"}, {}})) {
      (void)started.value().child->end(Duration::zero());
    }
    if (auto program = os->open_program(root / "file")) {
      (void)program.value()->location();
      (void)os->signer_thumbprint(*program.value());
    }
    if (auto program = os->open_sealed_program(root / "file", 100)) (void)os->signer_thumbprint(*program.value());
    (void)os->open_sealed_program(root / "file", 2);
    if (auto dir = os->open_directory(root)) {
      (void)dir.value()->create_directory("tree", 0700);
      // The inner folder and file are closed at the end of this statement, before the tree is
      // listed and removed.
      if (auto tree = dir.value()->open_directory("tree")) (void)tree.value()->create_new_file("leaf", 0600);
      (void)dir.value()->list();
      (void)dir.value()->remove_tree("tree");
    }
  };
  work();  // what is made once per process is made now
  const std::size_t before = testing::open_handle_count();
  // Guards the comparison below: if counting always gave 0, the two counts would be equal and
  // prove nothing.
  ASSERT_GT(before, 0u);
  // A handle left open by each run would raise the count by three.
  for (int i = 0; i < 3; ++i) work();
  EXPECT_EQ(testing::open_handle_count(), before);
}

}  // namespace
}  // namespace qm::os
