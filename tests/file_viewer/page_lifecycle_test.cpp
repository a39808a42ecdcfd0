// The viewer across the life of the page and of the program: a new document
// in window `main` releases the viewer and cancels its Save dialog; the
// private copies go at exit, and what a killed run left goes at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_viewer/prepare.hpp"

#include "viewer_fixture.hpp"

namespace qm::file_viewer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

PagePayload preview_of(const char* id) {
  PagePayload payload;
  payload.request_id = id;
  return payload;
}

TEST_F(ViewerTest, ANewDocumentReleasesTheViewerAndKeepsTheShownCopy) {
  run([&](Session& s) {
    ASSERT_EQ(s.perform(preview_of(id_a)).value(), status_of(id_a, "presented"));
    // A same-document change is the same page: the viewer stays its.
    s.main().set_url(www_url("/app#files"));
    EXPECT_EQ(error_of(s.perform(preview_of(id_b))), "Close the current native preview or save dialog first.");

    ASSERT_TRUE(s.main().load_page(www_url()));  // a reload
    EXPECT_TRUE(idle());
    EXPECT_TRUE(std::filesystem::exists(request_dir(id_a) / "notes.md")) << "the opened application may still read it";
    ASSERT_EQ(s.perform(preview_of(id_b)).value(), status_of(id_b, "presented"));

    // The old page's id can still be retired, and retiring it leaves the new preview alone.
    ASSERT_EQ(s.retire(id_a).value(), status_of(id_a, "retired"));
    EXPECT_THAT(request_folders(), ElementsAre(id_b));
    EXPECT_FALSE(idle());

    ASSERT_TRUE(s.main().load_page(www_url("/elsewhere")));
    ASSERT_EQ(s.perform(preview_of(id_c)).value(), status_of(id_c, "presented"));
    // The retired preview's watcher ends at its next pass.
    ASSERT_TRUE(s.until([&] { return clock().sleepers() == 3; }));
    // Kept aside or current, each copy goes an hour after it was shown.
    clock().advance(std::chrono::seconds(3600));
    ASSERT_TRUE(s.until([&] { return idle() && request_folders().empty(); }));
  });
}

TEST_F(ViewerTest, ANewDocumentEndsAPreviewStillBeingPrepared) {
  run([&](Session& s) {
    // A preparation that records its copy only after the document changed.
    state_->data.lock().value()->current_operation.emplace(id_a, "preview");
    ASSERT_TRUE(s.main().load_page(www_url()));
    auto prepared = prepare_native_file(*os_, base64_of("hello"), id_a, "notes.md", *state_, root());
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message, "The original file owner changed.");
    EXPECT_THAT(request_folders(), IsEmpty());
    EXPECT_TRUE(idle());
  });
}

TEST_F(ViewerTest, ASaveDialogAnswersCancelledOnceItsPageIsGone) {
  const struct {
    const char* what;
    std::function<void(HeadlessWindow&)> meanwhile;
    const char* status;
  } cases[] = {
      {"reloaded", [](HeadlessWindow& w) { ASSERT_TRUE(w.load_page(www_url())); }, "cancelled"},
      {"moved to another origin", [](HeadlessWindow& w) { ASSERT_TRUE(w.load_page("https://untrusted.example/")); },
       "cancelled"},
      {"moved away and back", [](HeadlessWindow& w) {
         ASSERT_TRUE(w.load_page("https://untrusted.example/"));
         ASSERT_TRUE(w.load_page(www_url()));
       }, "cancelled"},
      {"same document, new hash", [](HeadlessWindow& w) { w.set_url(www_url("/app#saved")); }, "saved"},
  };
  run([&](Session& s) {
    auto dialog = platform_->save_dialog();
    for (const auto& c : cases) {
      s.main().set_url(www_url());
      PagePayload payload;
      payload.action = "download";
      const auto target = dir_ / (std::string(c.status) + ".md");
      std::filesystem::remove(target);
      auto reply = s.start("tarn_file_viewer_perform", payload.args());
      ASSERT_TRUE(s.until([&] { return dialog->waiting() == 1; })) << c.what;
      c.meanwhile(s.main());
      dialog->answer_path(target);
      EXPECT_EQ(s.wait(reply).value(), status_of(id_a, c.status)) << c.what;
      EXPECT_EQ(std::filesystem::exists(target), std::string(c.status) == "saved") << c.what;
      EXPECT_TRUE(idle()) << c.what;
      EXPECT_THAT(request_folders(), IsEmpty()) << c.what;
    }
  });
}

TEST_F(ViewerTest, CopiesGoAtExitAndLeftOversAtTheNextStart) {
  run([&](Session& s) {
    ASSERT_TRUE(s.perform(preview_of(id_a)).ok());
    ASSERT_TRUE(s.main().load_page(www_url()));
    ASSERT_TRUE(s.perform(preview_of(id_b)).ok());
    ASSERT_EQ(request_folders().size(), 2u);

    const fw::ExitHook hook = private_copies_exit_hook();
    bool done = false;
    hook.run(s.app(), [&] { done = true; });
    EXPECT_TRUE(done) << "the removal does not defer the exit";
    EXPECT_TRUE(idle());
    EXPECT_THAT(request_folders(), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(root()));

    // What a killed run leaves: folders no operation of this run knows of.
    std::filesystem::create_directories(request_dir(id_c) / "nested");
    write_text(request_dir(id_c) / "nested" / "a.pdf", "left over");
    write_text(root() / "stray", "left over");
    std::filesystem::create_symlink(dir_, root() / "link");
    remove_left_over_previews(s.app());
    EXPECT_THAT(request_folders(), ElementsAre("link")) << "a link is neither followed nor removed";
    EXPECT_TRUE(std::filesystem::exists(dir_ / "os"));
  });
}

// At the start, only the launch that holds the single instance takes what is
// left in the previews' folder for an earlier run's: beside another client
// that runs without one, the copies there may be that client's, in use.
TEST_F(ViewerTest, OnlyTheOneInstanceRemovesLeftOverCopiesAtTheStart) {
  for (const bool holds : {false, true}) {
    SCOPED_TRACE(holds ? "holding the single instance" : "without a single instance");
    std::filesystem::create_directories(request_dir(id_c));
    write_text(request_dir(id_c) / "notes.md", "another client's copy");
    single_instance_ = holds;
    run([&](Session& s) {
      ASSERT_TRUE(lifecycle_->run_setup_stage(fw::SetupStage::BeforeWindows, s.app()));
      EXPECT_EQ(request_folders(), holds ? std::vector<std::string>{} : std::vector<std::string>{id_c});
    });
  }
}

// Someone else's folder behind a link where one of ours should be: whatever
// the viewer does, nothing in it is touched and nothing is written there.
TEST_F(ViewerTest, ALinkWhereOurFolderShouldBeIsNeverFollowed) {
  const std::filesystem::path documents = dir_ / "Documents";
  const auto plant_documents = [&] {
    std::filesystem::create_directories(documents / "project");
    write_text(documents / "thesis.txt", "keep me");
    write_text(documents / "project" / "notes.md", "keep me too");
    write_text(documents / id_a, "a file named like a request");
  };
  const auto documents_untouched = [&] {
    EXPECT_EQ(read_text(documents / "thesis.txt"), "keep me");
    EXPECT_EQ(read_text(documents / "project" / "notes.md"), "keep me too");
    EXPECT_EQ(read_text(documents / id_a), "a file named like a request");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(documents)) ++entries;
    EXPECT_EQ(entries, 4u) << "nothing was added";
  };
  struct Case {
    const char* name;
    std::filesystem::path link;  // planted, pointing at the documents
  };
  const Case cases[] = {
      {"the preview root", root()},
      {"the application's folder", root().parent_path()},
      {"a request folder", request_dir(id_b)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "os");
    std::filesystem::remove_all(documents);
    plant_documents();
    std::filesystem::create_directories(c.link.parent_path());
    std::filesystem::create_directory_symlink(documents, c.link);
    run([&](Session& s) {
      remove_left_over_previews(s.app());
      documents_untouched();
      const char* preview = c.link == request_dir(id_b) ? id_b : id_a;
      EXPECT_EQ(error_of(s.perform(preview_of(preview))), "The native file could not be prepared.");
      EXPECT_TRUE(s.retire(preview).ok());
      documents_untouched();
      const fw::ExitHook hook = private_copies_exit_hook();
      hook.run(s.app(), [] {});
    });
    documents_untouched();
    EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << "the link stays as it was";
  }
}

}  // namespace
}  // namespace qm::file_viewer::testing
