// Previews from the page's call to the end of their private copy: the one
// current operation, retiring, the hour-long watcher and a poisoned lock.
#include <stdexcept>

#include <gtest/gtest.h>

#include "viewer_fixture.hpp"

namespace qm::file_viewer::testing {
namespace {

// The answer to any request made while another operation is current, even one that repeats the
// current id.
const char* const close_first = "Close the current native preview or save dialog first.";
// What a request gets when its id has been retired before.
const char* const owner_changed = "The original file owner changed.";
// Covers two cases the page cannot tell apart: a file type outside the list, and a listed type
// that the opener fails to open.
const char* const no_preview = "A native preview is not available for this format. You can download the file.";

// Follows one id through its whole life: presented, current, retired and then refused for good. A
// second id is refused in between and works later, since being refused does not use an id up.
TEST_F(ViewerTest, PreviewStaysCurrentUntilTheIdIsRetired) {
  run([&](Session& s) {
    PagePayload a;
    a.base64 = base64_of("# hello");
    ASSERT_EQ(s.perform(a).value(), status_of(id_a, "presented"));

    const auto file = request_dir(id_a) / "notes.md";
    const auto calls = platform_->opener()->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, file);
    EXPECT_EQ(read_text(file), "# hello");
    // Folders are open to their owner alone and the file is readable and writable by the owner
    // alone, so other users of the machine cannot read a previewed file.
    EXPECT_EQ(mode_of(root()), 0700u);
    EXPECT_EQ(mode_of(request_dir(id_a)), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // One operation at a time, whatever its id.
    PagePayload b = a;
    b.request_id = id_b;
    EXPECT_EQ(error_of(s.perform(b)), close_first);
    // Repeating the current id is refused before anything is prepared; the copy that is already
    // shown must survive the attempt.
    EXPECT_EQ(error_of(s.perform(a)), close_first);
    EXPECT_TRUE(std::filesystem::exists(file));

    EXPECT_EQ(s.retire(id_a).value(), status_of(id_a, "retired"));
    EXPECT_TRUE(idle());
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_a)));
    EXPECT_TRUE(std::filesystem::exists(root()));  // the root stays

    // Retiring is final for an id, even though its operation and its folder are gone.
    EXPECT_EQ(error_of(s.perform(a)), owner_changed);
    EXPECT_EQ(s.perform(b).value(), status_of(id_b, "presented"));
  });
}

// A retirement may arrive before its request, or twice. It succeeds each time and still bars the
// id, so a request that comes in late cannot open anything.
TEST_F(ViewerTest, RetiringNeedsNoOperation) {
  run([&](Session& s) {
    EXPECT_EQ(s.retire(id_c).value(), status_of(id_c, "retired"));
    EXPECT_EQ(s.retire(id_c).value(), status_of(id_c, "retired"));
    PagePayload c;
    c.request_id = id_c;
    EXPECT_EQ(error_of(s.perform(c)), owner_changed);
    // The refusal comes before the disk and the opener are touched.
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_c)));
    EXPECT_TRUE(platform_->opener()->calls().empty());

    EXPECT_EQ(error_of(s.retire("not-a-request")), "Invalid file request.");
    // Retiring another id leaves the current preview alone.
    ASSERT_TRUE(s.perform(PagePayload{}).ok());
    EXPECT_TRUE(s.retire(id_b).ok());
    EXPECT_FALSE(idle());
    EXPECT_TRUE(std::filesystem::exists(request_dir(id_a)));
  });
}

// The long name has 304 bytes. It passes the 512-byte name rule and its type is previewable, so it
// fails only when the file is created, after the request folder. That folder has to be removed
// again.
TEST_F(ViewerTest, FailedPreviewsLeaveNothingBehind) {
  const struct {
    const char* what;
    std::string name;
    bool opener_fails;
    const char* error;
  } cases[] = {
      {"not previewable", "archive.tar.gz", false, no_preview},
      {"no extension", "report", false, no_preview},
      {"nothing opens it", "report.pdf", true, no_preview},
      {"name too long for the disk", std::string(300, 'x') + ".pdf", false, "The native file could not be prepared."},
  };
  run([&](Session& s) {
    for (const auto& c : cases) {
      // Armed for this case alone, so the opener works again for the closing preview with the same
      // id.
      if (c.opener_fails) platform_->opener()->fail_next("Nothing handles this type.");
      PagePayload payload;
      payload.name = c.name;
      EXPECT_EQ(error_of(s.perform(payload)), c.error) << c.what;
      EXPECT_TRUE(idle()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(request_dir(id_a))) << c.what;
    }
    // Never retired, so the id still works.
    EXPECT_EQ(s.perform(PagePayload{}).value(), status_of(id_a, "presented"));
  });
}

// A request folder must be newly made by its own request. One that already exists makes the
// preparation fail, and the clean-up after that failure must not delete a folder this request did
// not create.
TEST_F(ViewerTest, LeftOverRequestFolderIsNotTouched) {
  std::filesystem::create_directories(request_dir(id_a));
  write_text(request_dir(id_a) / "earlier.txt", "from an earlier run");
  run([&](Session& s) {
    EXPECT_EQ(error_of(s.perform(PagePayload{})), "The native file could not be prepared.");
    EXPECT_TRUE(idle());
  });
  // Read after the session has ended, so the end of the run must have spared the folder as well.
  EXPECT_EQ(read_text(request_dir(id_a) / "earlier.txt"), "from an earlier run");
  EXPECT_FALSE(std::filesystem::exists(request_dir(id_a) / "notes.md"));
}

// Fails one file operation per round, from making the folders to closing the file. All rounds
// share one id, which works because a failed preparation neither retires the id nor leaves its
// folder behind.
TEST_F(ViewerTest, PreparationFailuresRemoveTheNewFolder) {
  const char* const failing[] = {"create_directories", "create_directory", "create_new_file", "write", "close"};
  run([&](Session& s) {
    for (const char* operation : failing) {
      os_->fail_next(operation, "No space left on device.");
      EXPECT_EQ(error_of(s.perform(PagePayload{})), "The native file could not be prepared.") << operation;
      EXPECT_TRUE(idle()) << operation;
      EXPECT_FALSE(std::filesystem::exists(request_dir(id_a))) << operation;
    }
  });
}

TEST_F(ViewerTest, ForgottenPreviewIsReleasedAfterAnHour) {
  run([&](Session& s) {
    ASSERT_TRUE(s.perform(PagePayload{}).ok());
    // The watcher must be asleep before the clock moves. If time were advanced first, its hour
    // could start from the later time and the sums below would not hold.
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));

    // 3599 seconds is one second short of the hour, so the preview must still be there; the single
    // second below completes the 3600.
    clock().advance(std::chrono::seconds(3599));
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));
    EXPECT_FALSE(idle());
    EXPECT_TRUE(std::filesystem::exists(request_dir(id_a)));

    clock().advance(std::chrono::seconds(1));
    ASSERT_TRUE(s.until([&] { return idle(); }));
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_a)));
    // Released, not retired: the page may use the id again.
    EXPECT_EQ(s.perform(PagePayload{}).value(), status_of(id_a, "presented"));
  });
}

// Timeline: the first preview is shown and retired at 0 s, the second is shown at 1800 s. At
// 3600.5 s the first one's hour is over while the second is 1800.5 s old and must stay. A further
// 1800 s makes it 3600.5 s old, and it goes.
TEST_F(ViewerTest, RetiredPreviewsWatcherLeavesTheNextRequestAlone) {
  run([&](Session& s) {
    ASSERT_TRUE(s.perform(PagePayload{}).ok());
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));
    ASSERT_TRUE(s.retire(id_a).ok());
    clock().advance(std::chrono::seconds(1800));

    PagePayload b;
    b.request_id = id_b;
    ASSERT_TRUE(s.perform(b).ok());
    // A count of one means that the first watcher has ended and the second is asleep. Advancing
    // the clock earlier could leave the second one's start unclear.
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));
    // An hour after the first preview: only the second one's watcher is left,
    // and it is half-way.
    clock().advance(std::chrono::milliseconds(1'800'500));
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));
    EXPECT_FALSE(idle());
    EXPECT_TRUE(std::filesystem::exists(request_dir(id_b) / "notes.md"));

    clock().advance(std::chrono::seconds(1800));
    ASSERT_TRUE(s.until([&] { return idle(); }));
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_b)));
  });
}

TEST_F(ViewerTest, PoisonedLockFreezesTheViewer) {
  run([&](Session& s) {
    ASSERT_TRUE(s.perform(PagePayload{}).ok());
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 1; }));
    // The exception destroys the guard while the stack unwinds, and that marks the lock as
    // poisoned.
    try {
      auto guard = state_->data.lock();
      throw std::runtime_error("a holder failed halfway");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_->data.is_poisoned());

    EXPECT_TRUE(s.call("tarn_file_viewer_status", Json::object()).ok());  // takes no lock
    EXPECT_EQ(error_of(s.retire(id_a)), "File viewer unavailable.");
    PagePayload b;
    b.request_id = id_b;
    EXPECT_EQ(error_of(s.perform(b)), "File viewer unavailable.");
    // With the state unreadable, nobody counts as the owner, and the release on the next line
    // returns without removing the copy, as the check at the end shows.
    EXPECT_FALSE(is_file_owner(*state_, id_a));
    release_file_operation(*state_, id_a);

    // The watcher gives up without releasing: the copy stays where it is.
    clock().advance(std::chrono::seconds(3600));
    const auto copy = request_dir(id_a) / "notes.md";
    // The wait is expected to run out: `pump_until` keeps the program's loop going for 300 ms,
    // giving the woken watcher time to act, and returns false because the copy is still there.
    EXPECT_FALSE(s.app().pump_until([&] { return !std::filesystem::exists(copy); }, std::chrono::milliseconds(300)));
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_b)));
  });
}

}  // namespace
}  // namespace qm::file_viewer::testing
