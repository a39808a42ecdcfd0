/*
 * Exercises the recovery records of a recording against real files in a temporary folder, with
 * faults injected through a fake system layer. Allocation makes an empty identity file and a first
 * checkpoint; each later transition writes a temporary file, renames it to a numbered checkpoint
 * and then removes the checkpoint of the step before. The tests compare the exact set of names
 * left behind, since that shows how far an interrupted sequence got. Cases that need an ordinary
 * user or a full disk run in a forked child, which reports back as text.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/recovery.hpp"
#include "os/fake/fake_os.hpp"

namespace qm::capture {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const std::string S = "3f2a9c1e-7b4d-4e8a-9f60-1c2d3e4f5a6b";
const std::string H = "9c56cc51b374c3ba189210d5b6d4bf57790d351c96c47c02190ecf1e430635ab";
const std::string Owner = S + ".owner";
// The first checkpoint has no number in its name, although it counts as step 1. Numbered names
// start with step 2.
const std::string First = S + ".state";

RecordingBinding binding() { return RecordingBinding{S, FlatScope{"actor-1", {}, {}, {}}, H}; }

// The content of a checkpoint is five lines, each ended by a newline: a fixed 1, the session id,
// the scope hash, the state and the recorded milliseconds.
std::string checkpoint(const std::string& state, const std::string& ms) {
  return "1\n" + S + "\n" + H + "\n" + state + "\n" + ms + "\n";
}

// The number is the writer's step, so state_file(2) is the session id followed by ".2.state", the
// result of the first transition after allocation.
std::string state_file(int n) { return S + "." + std::to_string(n) + ".state"; }
std::string tmp_file(int n) { return S + "." + std::to_string(n) + ".tmp"; }

// A file that cannot be opened reads as empty text, the same as an empty file. Where emptiness is
// expected, check the names in the folder as well.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists one level, with folders and links counted like files. It throws if the folder does not
// exist, so callers that expect a missing folder must test for it first.
Names names(const fs::path& folder) {
  Names found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  return found;
}

unsigned mode_of(const fs::path& path) {
  // lstat looks at the entry itself and does not follow a link.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Used for both the user and the group id, as a bare number, so no account of that name has to
// exist.
constexpr uid_t nobody_uid = 65534;

// Runs `body` in a child process and gives back the text it returned. With
// `as_ordinary_user`, a child running as root first hands `tree` to an
// ordinary user and becomes that user, for whom folder permissions hold. With
// `tmpfs_at`, the child first mounts a 64 KiB file system of its own there.
struct ChildOptions {
  bool as_ordinary_user = false;
  fs::path tree;
  fs::path tmpfs_at;
};
struct Child {
  std::string text;
  bool skipped = false;  // the system does not allow the private mount
};

// A child is needed because giving up root and entering a private mount namespace would otherwise
// affect the later tests too. Failed expectations inside the child would not reach the parent, so
// the body returns text for the parent to compare. Exit code 77 means the mount was not allowed,
// 78 that root could not be given up.
Child in_child(const ChildOptions& options, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {"pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!options.tmpfs_at.empty()) {
      // The order matters: first a mount namespace of its own, then all mounts in it made private,
      // and then the new mount. Without the middle step the tmpfs could spread back to the
      // parent's view of the file system.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", options.tmpfs_at.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        _exit(77);
      }
    }
    // Permission bits do not hold root back, so a folder with mode 0500 would still accept new
    // files and the expected errors would not occur.
    if (options.as_ordinary_user && ::geteuid() == 0) {
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(options.tree, ec)) {
        (void)::lchown(entry.path().c_str(), nobody_uid, nobody_uid);
      }
      (void)::lchown(options.tree.c_str(), nobody_uid, nobody_uid);
      // The group has to change first; once the user id is given up, the process no longer has the
      // right to change its group.
      if (::setgid(nobody_uid) != 0 || ::setuid(nobody_uid) != 0) _exit(78);
    }
    const std::string text = body();
    // A write to a pipe may take just part of the text, so the rest is sent in further rounds.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit ends the child without running the destructors and exit handlers it inherited, so the
    // fixture's clean-up is left to the parent.
    _exit(0);
  }
  ::close(out[1]);
  Child child;
  char buffer[4096];
  // Reading ends when the child's end of the pipe is closed. For this the parent must have closed
  // its own copy of the write end, or the end of the data would never be seen.
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    // The 30 seconds apply to each wait, not to the whole run. A child that stays silent that long
    // is killed and its partial text replaced, so the comparison fails with a clear message.
    if (::poll(&ready, 1, 30'000) <= 0) {
      ::kill(pid, SIGKILL);
      child.text = "the child did not answer";
      break;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    child.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Code 77 becomes a skip, as the machine lacks the right to mount. Code 78 replaces the text
  // instead, so the test fails and says why.
  child.skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 78) child.text = "could not leave root";
  return child;
}

// remove_all, also through folders a test made read-only.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link passed as the path never has its target's mode
  // changed.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    ::chmod(path.c_str(), 0700);
    // The mode is changed in the loop body, before the iterator steps into that folder, so a
    // folder that was closed to reading can still be entered. Links are left out because chmod
    // would act on their target.
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0700);
    }
  }
  fs::remove_all(path, ec);
}

// Turns a result into one comparable string. Plain text can also be passed through the pipe from a
// child.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error().message;
}

class Recovery : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qm-recovery.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    os_ = std::make_unique<os::fake::FakeOs>(root_);
  }
  void TearDown() override { remove_tree(root_); }

  fs::path capture_data() const { return root_ / "roaming" / "io.quillmar.app" / "meeting-capture"; }
  // The folder name occurs twice in the path: the records lie in a meeting-capture folder inside
  // the capture data folder of the same name.
  fs::path folder() const { return capture_data() / "meeting-capture"; }

  // A failure is recorded but does not stop the test, because a fatal assertion cannot be used in
  // a function that returns a value. The caller then goes on with an empty writer.
  RecoveryWriter allocate() {
    auto made = create_recovery_records(*os_, capture_data(), binding());
    EXPECT_TRUE(made) << outcome(made);
    return made ? made.value() : RecoveryWriter{};
  }

  fs::path root_;
  std::unique_ptr<os::fake::FakeOs> os_;
};

TEST_F(Recovery, AllocationMakesBothFoldersTheIdentityAndTheFirstCheckpointOwnerOnly) {
  const auto writer = allocate();
  EXPECT_EQ(names(folder()), (Names{Owner, First}));
  EXPECT_EQ(read(folder() / Owner), "");
  // The text is spelled out here instead of using checkpoint(), so the format is pinned once
  // without the helper.
  EXPECT_EQ(read(folder() / First), "1\n" + S + "\n" + H + "\nstarting\n0\n");
  EXPECT_EQ(mode_of(capture_data()), 0700u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / Owner), 0600u);
  EXPECT_EQ(mode_of(folder() / First), 0600u);
  EXPECT_EQ(writer.folder, folder());
  EXPECT_EQ(writer.step, 1u);
  EXPECT_EQ(writer.last_recorded, 0u);
  EXPECT_FALSE(writer.terminal);
}

TEST_F(Recovery, EachCheckpointReplacesThePreviousOne) {
  auto writer = allocate();
  struct Step {
    const char* state;
    std::uint64_t ms;
    int file;
  };
  // The recorded time may stay the same between steps, as 0 after 0 and 4200 after 4200 show, but
  // it may not go down.
  const Step steps[] = {
      {"recording", 0, 2}, {"recording", 1500, 3}, {"paused", 4200, 4}, {"recording", 4200, 5}, {"stopped", 9001, 6},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.file);
    ASSERT_EQ(outcome(write_recovery_transition(*os_, writer, step.state, step.ms)), "ok");
    // The set is compared as a whole, so this also proves that the previous checkpoint and the
    // temporary file are gone.
    EXPECT_EQ(names(folder()), (Names{Owner, state_file(step.file)}));
    EXPECT_EQ(read(folder() / state_file(step.file)), checkpoint(step.state, std::to_string(step.ms)));
    EXPECT_EQ(mode_of(folder() / state_file(step.file)), 0600u);
  }
  EXPECT_TRUE(writer.terminal);
  EXPECT_EQ(writer.last_recorded, 9001u);

  // 9500 is above the last 9001 and the state name is valid, so the refusal can come only from the
  // writer being terminal after "stopped".
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 9500)), "Invalid capture recovery transition");
  EXPECT_EQ(names(folder()), (Names{Owner, state_file(6)}));
  EXPECT_EQ(writer.step, 6u);
}

TEST_F(Recovery, RefusedTransitionsWriteNothingAndKeepTheStep) {
  auto writer = allocate();
  ASSERT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 1000)), "ok");
  struct Case {
    const char* state;
    std::uint64_t ms;
  };
  // The recorded time may lie between the last value, 1000 here, and 14,400,000 ms, which is four
  // hours. The cases go one over the top, one under the bottom, and then use unknown, empty and
  // wrongly capitalised state names.
  const Case refused[] = {
      {"recording", 14'400'001}, {"recording", 999}, {"allocated", 1000}, {"", 1000}, {"Recording", 1000},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.ms));
    EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, c.state, c.ms)), "Invalid capture recovery transition");
    // A refused transition does not use up a step number. A transition that fails while writing
    // does, as the fault tests further down show.
    EXPECT_EQ(writer.step, 2u);
    EXPECT_EQ(names(folder()), (Names{Owner, state_file(2)}));
  }

  // The upper limit itself is accepted. "interrupted" closes the writer just as "stopped" does, so
  // the repeat with the same time is refused.
  ASSERT_EQ(outcome(write_recovery_transition(*os_, writer, "interrupted", 14'400'000)), "ok");
  EXPECT_EQ(read(folder() / state_file(3)), checkpoint("interrupted", "14400000"));
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 14'400'000)),
            "Invalid capture recovery transition");
  EXPECT_EQ(writer.step, 3u);
}

TEST_F(Recovery, TheEntryLimitRefusesTheThousandthEntry) {
  // The count is taken before the new files are made: with 999 entries allocation goes ahead and
  // adds two more, while with 1000 it stops before the identity file.
  for (const int present : {999, 1000}) {
    SCOPED_TRACE(present);
    fs::remove_all(capture_data());
    fs::create_directories(folder());
    // Entries of any kind count: a folder and a dangling link among the files.
    fs::create_directory(folder() / "sub");
    fs::create_symlink(root_ / "missing", folder() / "dangling");
    // Counting starts at 2 because the folder and the link are already there. For 999 the loop
    // makes the files 2 to 998, which is 997, and 997 + 2 = 999.
    for (int i = 2; i < present; ++i) std::ofstream(folder() / ("old-" + std::to_string(i)));
    ASSERT_EQ(names(folder()).size(), static_cast<std::size_t>(present));

    auto made = create_recovery_records(*os_, capture_data(), binding());
    if (present == 999) {
      EXPECT_EQ(outcome(made), "ok");
      EXPECT_TRUE(fs::exists(folder() / First));
    } else {
      EXPECT_EQ(outcome(made), "Review or remove old capture recovery records first");
      EXPECT_FALSE(fs::exists(folder() / Owner));
    }
  }
}

TEST_F(Recovery, ALinkedFolderIsNeverWrittenThrough) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(capture_data());
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(outcome(create_recovery_records(*os_, capture_data(), binding())),
            "Capture recovery path is not a local directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A folder replaced by a link after allocation: the checkpoint fails, and the
  // moved folder keeps its last checkpoint.
  fs::remove(folder());
  auto writer = allocate();
  const fs::path moved = root_ / "moved";
  fs::rename(folder(), moved);
  fs::create_directory_symlink(elsewhere, folder());
  // The writer remembers the folder by its path, which now leads to the link. The step has to fail
  // there instead of writing into the folder behind it.
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 500)),
            "Capture recovery already exists or is unavailable");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(names(moved), (Names{Owner, First}));
  EXPECT_EQ(read(moved / First), checkpoint("starting", "0"));
  EXPECT_EQ(writer.last_recorded, 0u);
}

TEST_F(Recovery, LeftoverFilesBlockOnlyTheirOwnStep) {
  struct Case {
    std::string leftover;
    std::string expected;
    Names left;
  };
  // The identity file is made before the first checkpoint. A leftover identity therefore stops
  // allocation with nothing added, while a leftover checkpoint is met when the new identity
  // already exists, and that identity stays.
  const Case cases[] = {
      {Owner, "Recording identity already exists", {Owner}},
      {First, "Capture recovery already exists or is unavailable", {Owner, First}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leftover);
    fs::remove_all(capture_data());
    fs::create_directories(folder());
    std::ofstream(folder() / c.leftover) << "left";
    EXPECT_EQ(outcome(create_recovery_records(*os_, capture_data(), binding())), c.expected);
    EXPECT_EQ(names(folder()), c.left);
    EXPECT_EQ(read(folder() / c.leftover), "left");
  }

  // A leftover second temporary file fails the second checkpoint; the third
  // then removes only the (missing) second checkpoint.
  fs::remove_all(capture_data());
  fs::create_directories(folder());
  std::ofstream(folder() / tmp_file(2)) << "left";
  auto writer = allocate();
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 100)),
            "Capture recovery already exists or is unavailable");
  // The failed attempt used up step 2, so this one writes step 3 and does not run into the
  // leftover again.
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 200)), "ok");
  EXPECT_EQ(names(folder()), (Names{Owner, First, tmp_file(2), state_file(3)}));
  EXPECT_EQ(read(folder() / First), checkpoint("starting", "0"));
  EXPECT_EQ(read(folder() / tmp_file(2)), "left");
  EXPECT_EQ(read(folder() / state_file(3)), checkpoint("recording", "200"));
}

TEST_F(Recovery, AFailedRenameKeepsTheTemporaryFileAndThePreviousCheckpoint) {
  auto writer = allocate();
  // A non-empty folder where the second checkpoint should go cannot be replaced.
  fs::create_directories(folder() / state_file(2) / "inside");
  // The temporary file was complete and just the rename failed, so its content can be read in full
  // under the temporary name.
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 100)), "Capture recovery checkpoint failed");
  EXPECT_EQ(read(folder() / tmp_file(2)), checkpoint("recording", "100"));
  EXPECT_EQ(read(folder() / First), checkpoint("starting", "0"));
  EXPECT_EQ(writer.last_recorded, 0u);

  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 200)), "ok");
  // The folder standing at the name of step 2 survives as well: it is not empty, and the clean-up
  // after step 3 does not take it away.
  EXPECT_EQ(names(folder()), (Names{Owner, First, tmp_file(2), state_file(2), state_file(3)}));
}

TEST_F(Recovery, UnwritableFoldersAnswerTheirText) {
  struct Case {
    const char* name;
    std::function<std::string(Recovery&)> run;
    std::string expected;
  };
  // Mode 0500 lets the owner read and enter a folder but not add entries. The second case shows
  // that a plain lack of permission gives the same text as an identity that already exists, so the
  // text alone does not tell the two apart.
  const Case cases[] = {
      {"the capture data folder cannot take the recovery folder",
       [](Recovery& t) {
         fs::create_directories(t.capture_data());
         ::chmod(t.capture_data().c_str(), 0500);
         return outcome(create_recovery_records(*t.os_, t.capture_data(), binding()));
       },
       "Capture recovery unavailable"},
      {"the recovery folder cannot take the identity",
       [](Recovery& t) {
         fs::create_directories(t.folder());
         ::chmod(t.folder().c_str(), 0500);
         return outcome(create_recovery_records(*t.os_, t.capture_data(), binding()));
       },
       "Recording identity already exists"},
      {"the recovery folder turns read-only during the recording",
       [](Recovery& t) {
         auto made = create_recovery_records(*t.os_, t.capture_data(), binding());
         if (!made) return made.error().message;
         ::chmod(t.folder().c_str(), 0500);
         return outcome(write_recovery_transition(*t.os_, made.value(), "recording", 100));
       },
       "Capture recovery already exists or is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a folder with mode 0500, hence remove_tree and not a plain
    // remove_all.
    remove_tree(root_ / "roaming");
    fs::create_directories(root_ / "roaming");
    // The body runs on the child's copy of the fixture. Files it makes stay on the disk for the
    // checks that follow, but changes to objects in memory are lost with the child.
    auto child = in_child({.as_ordinary_user = true, .tree = root_, .tmpfs_at = {}}, [&] { return c.run(*this); });
    EXPECT_EQ(child.text, c.expected);
  }
  // The last case's first checkpoint is still there, whole.
  EXPECT_EQ(names(folder()), (Names{Owner, First}));
  EXPECT_EQ(read(folder() / First), checkpoint("starting", "0"));
}

TEST_F(Recovery, FaultsDuringAllocationAnswerTheirTextAndKeepWhatWasMade) {
  struct Case {
    const char* operation;
    std::string expected;
    Names left;  // in the recovery folder
  };
  // The names left over show how far allocation got before the fault. The identity file is empty,
  // so the first write belongs to the checkpoint and both files exist by then, whereas the first
  // flush and the first close still belong to the identity.
  const Case cases[] = {
      {"create_directories", "Capture recovery unavailable", {}},
      {"entry_info", "Capture recovery unavailable", {}},
      {"open_directory", "Recovery unavailable", {}},
      {"count_entries", "Recovery unavailable", {}},
      {"create_new_file", "Recording identity already exists", {}},
      {"flush", "Recovery identity flush failed", {Owner}},
      {"close", "Recovery identity flush failed", {Owner}},
      {"write", "Capture recovery write failed", {Owner, First}},
      {"sync_directory", "Capture recovery flush failed", {Owner, First}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    fs::remove_all(capture_data());
    os_->fail_next(c.operation, "injected");
    EXPECT_EQ(outcome(create_recovery_records(*os_, capture_data(), binding())), c.expected);
    // An injected fault that was not used up must not reach the next case.
    os_->clear_failures();
    // For the earliest faults the folder may not exist yet, and names() would throw on it.
    EXPECT_EQ(fs::exists(folder()) ? names(folder()) : Names{}, c.left);
  }
}

TEST_F(Recovery, AFaultedCheckpointLeavesThePreviousOneAndTheNextStillFollows) {
  struct Case {
    const char* operation;
    std::string expected;
    Names after_fault;
    Names after_next;
  };
  // In each case checkpoint 2 is still there after the next success. Step 4 removes the checkpoint
  // of step 3 and looks no further back, so a checkpoint kept by a fault stays for good, as does
  // the temporary file of step 3 where one was left.
  const Case cases[] = {
      {"open_directory", "Capture recovery already exists or is unavailable", {Owner, state_file(2)},
       {Owner, state_file(2), state_file(4)}},
      {"create_new_file", "Capture recovery already exists or is unavailable", {Owner, state_file(2)},
       {Owner, state_file(2), state_file(4)}},
      {"write", "Capture recovery write failed", {Owner, state_file(2), tmp_file(3)},
       {Owner, state_file(2), tmp_file(3), state_file(4)}},
      {"flush", "Capture recovery flush failed", {Owner, state_file(2), tmp_file(3)},
       {Owner, state_file(2), tmp_file(3), state_file(4)}},
      {"close", "Capture recovery flush failed", {Owner, state_file(2), tmp_file(3)},
       {Owner, state_file(2), tmp_file(3), state_file(4)}},
      {"rename_replace", "Capture recovery checkpoint failed", {Owner, state_file(2), tmp_file(3)},
       {Owner, state_file(2), tmp_file(3), state_file(4)}},
      // The rename happened but may not be on the disk: the previous checkpoint stays.
      {"sync_directory", "Capture recovery checkpoint failed", {Owner, state_file(2), state_file(3)},
       {Owner, state_file(2), state_file(4)}},
      // Removing the previous checkpoint is best effort.
      {"remove_file", "ok", {Owner, state_file(2), state_file(3)}, {Owner, state_file(2), state_file(4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    fs::remove_all(capture_data());
    auto writer = allocate();
    ASSERT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 1000)), "ok");

    os_->fail_next(c.operation, "injected");
    EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "paused", 2000)), c.expected);
    os_->clear_failures();
    EXPECT_EQ(names(folder()), c.after_fault);
    EXPECT_EQ(read(folder() / state_file(2)), checkpoint("recording", "1000"));
    // The step moves on even when the write fails, so a retry gets fresh names and cannot collide
    // with what the failed attempt left.
    EXPECT_EQ(writer.step, 3u);
    // The recorded time moves on only with success. After a fault the lower bound for the next
    // transition is still 1000.
    EXPECT_EQ(writer.last_recorded, c.expected == "ok" ? 2000u : 1000u);

    ASSERT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 2500)), "ok");
    EXPECT_EQ(names(folder()), c.after_next);
    EXPECT_EQ(read(folder() / state_file(4)), checkpoint("recording", "2500"));
  }
}

// Links planted in place of the records: none is followed, removed or
// replaced, and what they point to stays as it was.
TEST_F(Recovery, ALinkInPlaceOfARecordIsLeftAsItIs) {
  const fs::path outside = root_ / "someone-elses.txt";
  {
    std::ofstream(outside) << "keep";
  }
  auto writer = allocate();
  fs::remove(folder() / First);
  fs::create_symlink(outside, folder() / First);
  // The transition succeeds even though the old checkpoint could not be removed, since that
  // removal is best effort.
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "recording", 1000)), "ok");
  EXPECT_TRUE(fs::is_symlink(folder() / First)) << "the previous checkpoint's name held a link: it stays";

  fs::create_symlink(outside, folder() / state_file(3));
  // A plain rename would have replaced the link, so this refusal depends on the target being
  // checked first.
  EXPECT_EQ(outcome(write_recovery_transition(*os_, writer, "paused", 2000)), "Capture recovery checkpoint failed");
  EXPECT_TRUE(fs::is_symlink(folder() / state_file(3))) << "a link is not replaced by the rename";
  EXPECT_EQ(read(outside), "keep");
}

TEST_F(Recovery, AFullDiskFailsTheWriteAndKeepsThePreviousCheckpoint) {
  fs::create_directories(root_ / "roaming");
  // The whole sequence has to run in the child, because its tmpfs cannot be seen from the parent.
  // The child keeps its user here, as mounting needs root's rights.
  auto child = in_child({.as_ordinary_user = false, .tree = {}, .tmpfs_at = root_ / "roaming"}, [&] {
    auto made = create_recovery_records(*os_, capture_data(), binding());
    if (!made) return made.error().message;
    auto& writer = made.value();
    std::string seen = outcome(write_recovery_transition(*os_, writer, "recording", 1000));
    {
      // The file system holds 64 KiB, so at most 16 blocks of 4096 bytes fit before a write fails
      // and ends the loop. Leaving the block closes the filler before the next checkpoint is
      // tried.
      std::ofstream filler(root_ / "roaming" / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    // The temporary file can still be created on the full disk; it is writing the content that
    // fails. That is why the name for step 3 turns up in the final list.
    seen += " | " + outcome(write_recovery_transition(*os_, writer, "paused", 2000));
    seen += read(folder() / state_file(2)) == checkpoint("recording", "1000") ? " | kept" : " | lost";
    // Space is freed again to show that the writer recovers and carries on with step 4.
    fs::remove(root_ / "roaming" / "filler");
    seen += " | " + outcome(write_recovery_transition(*os_, writer, "stopped", 3000));
    for (const auto& name : names(folder())) seen += " " + name;
    return seen;
  });
  if (child.skipped) GTEST_SKIP() << "no private tmpfs can be mounted here";
  // The names come from a sorted set, and digits sort before letters, so the numbered files stand
  // before the identity file. Checkpoint 2 is still listed because step 4 tries to remove just
  // that of step 3.
  EXPECT_EQ(child.text, "ok | Capture recovery write failed | kept | ok " + state_file(2) + " " + tmp_file(3) + " " +
                            state_file(4) + " " + Owner);
}

}  // namespace
}  // namespace qm::capture
