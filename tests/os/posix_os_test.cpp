/*
 * Checks the Os that make_posix_os() returns against the real Linux system: folders chosen from
 * the environment, random bytes, clocks, entries and open folders, and facts about the process.
 * The file tests make a folder of their own under /tmp, prepare and inspect it with
 * std::filesystem, and remove it at the end. The folder test changes the process's environment, so
 * an EnvGuard made before the first change restores it.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "os/os.hpp"

namespace {

// The last folder name in each expected path; an empty id must be refused.
constexpr const char* kId = "io.quillmar.app";

// Saves the variables a test changes and puts them back afterwards.
class EnvGuard {
 public:
  // Takes a snapshot of the named variables and changes none of them, so it must be made before
  // the first change. The values are copied because getenv's pointers may not outlive a later
  // setenv.
  explicit EnvGuard(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* v = std::getenv(name.c_str());
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests in the process still find
  // the old environment.
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      // The 1 makes setenv overwrite the value that the test left behind.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional records that the variable was unset, which is not the same as holding "".
  std::map<std::string, std::optional<std::string>> saved_;
};

// Lets a table row tell an unset variable (nullopt) from an empty one (""), two cases that the
// folder rules must both handle.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

// The home folder from the password entry of the real user id, whatever HOME says, or "" when
// there is none. It is copied, since getpwuid may reuse its storage.
std::string passwd_home() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// One row: the environment to set and the two folders expected from it.
struct FolderCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> data_home;
  std::optional<std::string> config_home;
  std::string data;    // "<pw>" stands for the password database's home folder
  std::string config;
};

// Puts the password database's home in place of a leading "<pw>", which is 4 characters long: with
// /home/u, "<pw>/.config" becomes "/home/u/.config".
std::string expand(std::string s) {
  if (s.rfind("<pw>", 0) == 0) s = passwd_home() + s.substr(4);
  return s;
}

// The rows go from XDG values that count, through those that are passed over for being empty or
// relative, to a HOME that is unset or relative itself.
TEST(PosixOs, FoldersFollowXdgVariables) {
  EnvGuard guard({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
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
  // Made once before the loop, so the variables must be read at each call for the rows to differ.
  auto os = qm::os::make_posix_os();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_DATA_HOME", c.data_home);
    set_or_unset("XDG_CONFIG_HOME", c.config_home);
    auto roaming = os->roaming_app_data_dir(kId);
    auto local = os->local_app_data_dir(kId);
    auto config = os->app_config_dir(kId);
    ASSERT_TRUE(roaming && local && config);
    EXPECT_EQ(roaming.value(), expand(c.data));
    // The same folder is expected as for roaming data, as Linux does not separate the two.
    EXPECT_EQ(local.value(), expand(c.data));
    EXPECT_EQ(config.value(), expand(c.config));
  }
  EXPECT_FALSE(os->app_config_dir(""));
}

TEST(PosixOs, RandomBytesFillTheWholeBufferAndDiffer) {
  auto os = qm::os::make_posix_os();
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(os->random_bytes(a));
  ASSERT_TRUE(os->random_bytes(b));
  // A chance match of two 32-byte draws is 1 in 2^256, so equal arrays mean they were not filled.
  EXPECT_NE(a, b);
  // Large enough to need several reads; a short read would leave a zero tail.
  std::vector<std::uint8_t> big(4 << 20, 0);
  ASSERT_TRUE(os->random_bytes(big));
  auto tail = std::vector<std::uint8_t>(big.end() - 64, big.end());
  EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t x) { return x == 0; }));
  // Asking for no bytes succeeds.
  EXPECT_TRUE(os->random_bytes(std::span<std::uint8_t>()));
}

TEST(PosixOs, ClocksAdvanceAsExpected) {
  auto os = qm::os::make_posix_os();
  auto& clock = os->clock();
  auto previous = clock.monotonic_now();
  for (int i = 0; i < 10000; ++i) {
    auto now = clock.monotonic_now();
    // The clock may stand still between two readings but never go back.
    ASSERT_GE(now, previous);
    previous = now;
  }
  auto before = clock.monotonic_now();
  clock.sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(clock.monotonic_now() - before, std::chrono::milliseconds(20));
  clock.sleep_for(std::chrono::milliseconds(-5));  // returns at once

  auto system_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Allows a second either way, as the two clocks are read one after the other.
  EXPECT_LT(std::llabs(clock.unix_time_ms() - system_ms), 1000);
}

TEST(PosixOs, EntryInfoDescribesTheEntryItselfAndNeverFollowsALink) {
  // mkdtemp writes the folder's real name over the six X characters, so this must be a writable
  // array and not a pointer to a literal.
  char pattern[] = "/tmp/qm-entry.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  std::ofstream(root / "file") << "12345";
  std::filesystem::create_directory(root / "dir");
  std::filesystem::create_symlink(root / "file", root / "link");
  std::filesystem::create_symlink(root / "missing", root / "dangling");

  struct Case {
    const char* name;
    std::optional<qm::os::EntryKind> kind;
  };
  // Both links count as links, with or without a target. "file/below" passes through a regular
  // file and is answered as no entry, not as an error.
  const std::vector<Case> cases = {
      {"file", qm::os::EntryKind::RegularFile},  {"dir", qm::os::EntryKind::Directory},
      {"link", qm::os::EntryKind::SymbolicLink}, {"dangling", qm::os::EntryKind::SymbolicLink},
      {"missing", std::nullopt},                 {"file/below", std::nullopt},
  };
  auto os = qm::os::make_posix_os();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = os->entry_info(root / c.name);
    ASSERT_TRUE(info);
    // The result tells whether the lookup worked, the optional in it whether something is there;
    // they must agree before the kind is read.
    ASSERT_EQ(info.value().has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(info.value()->kind, *c.kind);
    }
  }
  EXPECT_EQ(os->entry_info(root / "file").value()->size, 5u);
  EXPECT_FALSE(os->entry_info(""));
  // Removes the links themselves and does not follow them.
  std::filesystem::remove_all(root);
}

TEST(PosixOs, AnOpenedFolderWorksOnItsOwnEntriesAndNeverFollowsALink) {
  char pattern[] = "/tmp/qm-folder.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  std::filesystem::create_directory(root / "dir");
  std::ofstream(root / "file") << "x";
  std::filesystem::create_directory_symlink(root / "dir", root / "link");
  auto os = qm::os::make_posix_os();
  // The link leads to a real folder and is refused all the same.
  for (const char* name : {"link", "file", "missing"}) EXPECT_FALSE(os->open_directory(root / name)) << name;

  auto opened = os->open_directory(root / "dir");
  ASSERT_TRUE(opened);
  auto& dir = *opened.value();
  auto a = dir.create_new_file("a", 0600);
  ASSERT_TRUE(a);
  const std::string text = "abc";
  // Passes the text as a pointer and length of bytes; text must outlive the call.
  ASSERT_TRUE(a.value()->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  ASSERT_TRUE(a.value()->flush());
  ASSERT_TRUE(a.value()->close());
  EXPECT_FALSE(dir.create_new_file("a", 0600)) << "an existing file is never replaced";
  // A creation that followed this link would make a file outside the open folder.
  std::filesystem::create_symlink(root / "elsewhere", root / "dir" / "dangling");
  EXPECT_FALSE(dir.create_new_file("dangling", 0600));
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  // Accepted names are single entries of the folder, so the dot names and names with a slash fail.
  for (const char* name : {"", ".", "..", "../escape", "sub/x"}) EXPECT_FALSE(dir.create_new_file(name, 0600)) << name;
  EXPECT_FALSE(std::filesystem::exists(root / "escape"));

  std::ofstream(root / "dir" / "b") << "old";
  ASSERT_TRUE(dir.rename_replace("a", "b"));
  EXPECT_EQ(os->read_file(root / "dir" / "b", 100).value(), std::vector<std::uint8_t>({'a', 'b', 'c'}));
  EXPECT_TRUE(dir.sync());
  EXPECT_EQ(dir.count_entries(100).value(), 2u);  // b and dangling
  // Counting stops at the limit: two entries with a limit of 1 give 1.
  EXPECT_EQ(dir.count_entries(1).value(), 1u);
  ASSERT_TRUE(dir.remove_file("b"));
  EXPECT_FALSE(dir.remove_file("b"));

  // The folder's path now names a link elsewhere: the open folder is still the one it was.
  std::filesystem::rename(root / "dir", root / "moved");
  std::filesystem::create_directory(root / "other");
  // The old path now leads to "other", so a file created by path would land there, while one
  // created through the open folder lands in "moved".
  std::filesystem::create_directory_symlink(root / "other", root / "dir");
  ASSERT_TRUE(dir.create_new_file("c", 0600));
  EXPECT_TRUE(std::filesystem::exists(root / "moved" / "c"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "other"));
  std::filesystem::remove_all(root);
}

TEST(PosixOs, ProcessAndExecutable) {
  auto os = qm::os::make_posix_os();
  EXPECT_EQ(os->process_id(), static_cast<std::uint32_t>(getpid()));
  auto exe = os->executable_path();
  ASSERT_TRUE(exe);
  // The name of the test program itself, so the test depends on the executable being built as
  // test_os.
  EXPECT_EQ(exe.value().filename(), "test_os");
  EXPECT_TRUE(exe.value().is_absolute());
  auto dir = os->resource_dir();
  ASSERT_TRUE(dir);
  // The resource folder is the one that holds the executable.
  EXPECT_EQ(dir.value(), exe.value().parent_path());
}

}  // namespace
