// Downloads: the Save dialog's answer, the copy to a new file, and the end of
// the request whatever happens.
#include <gtest/gtest.h>

#include "file_viewer/download.hpp"
#include "viewer_fixture.hpp"

namespace qm::file_viewer::testing {
namespace {

// The fields left out here keep the fixture's defaults, among them the request id, which the tests
// below expect to be `id_a`. The name comes back as the dialog's suggested name, and the decoded
// content is what a saved file must hold.
PagePayload download_payload() {
  PagePayload payload;
  payload.action = "download";
  payload.name = "report.pdf";
  payload.mime_type = "application/pdf";
  payload.base64 = base64_of("%PDF-1.7 content");
  return payload;
}

// The cases run one after another in a single session and with the same request id. That works
// because a download that ends by itself, saved or not, does not retire its id, and because each
// case must leave the viewer idle before the next one starts.
TEST_F(ViewerTest, EveryDownloadOutcome) {
  const auto out = dir_ / "Downloads";
  std::filesystem::create_directories(out);
  write_text(out / "existing.pdf", "keep me");

  using Dialog = fw::headless::FakeSaveDialog;
  // `answer` runs only once the dialog is waiting. A failure armed in it therefore hits the save,
  // not the earlier preparation of the private copy, which writes a file too. The file URL case
  // also shows the decoding: `from%20url.pdf` has to arrive on disk as `from url.pdf`. An empty
  // `absent` means there is nothing to check.
  const struct {
    const char* what;
    std::function<void(Dialog&, FakeOs&)> answer;
    std::string outcome;                    // an error text, or a status word
    std::optional<std::filesystem::path> written;  // where the copy must be
    std::filesystem::path absent;                  // what must not exist afterwards
  } cases[] = {
      {"saved", [&](Dialog& d, FakeOs&) { d.answer_path(out / "saved.pdf"); }, "saved", out / "saved.pdf", {}},
      {"file URL", [&](Dialog& d, FakeOs&) { d.answer_url("file://" + out.string() + "/from%20url.pdf"); }, "saved",
       out / "from url.pdf", {}},
      {"dismissed", [](Dialog& d, FakeOs&) { d.dismiss(); }, "cancelled", std::nullopt, {}},
      {"closed without an answer", [](Dialog& d, FakeOs&) { d.close_without_answer(); },
       "The native save dialog closed unexpectedly.", std::nullopt, {}},
      {"existing file", [&](Dialog& d, FakeOs&) { d.answer_path(out / "existing.pdf"); },
       "Choose a new file name or destination and try Download again.", std::nullopt, {}},
      {"remote URL", [](Dialog& d, FakeOs&) { d.answer_url("sftp://host/report.pdf"); },
       "Choose a local file destination.", std::nullopt, {}},
      {"file URL of another host", [&](Dialog& d, FakeOs&) { d.answer_url("file://server" + out.string() + "/x.pdf"); },
       "Choose a local file destination.", std::nullopt, out / "x.pdf"},
      {"relative path", [](Dialog& d, FakeOs&) { d.answer_path("Downloads/report.pdf"); },
       "Choose a local file destination.", std::nullopt, {}},
      {"copy unreadable", [&](Dialog& d, FakeOs& os) { os.fail_next("read_file", "I/O error."); d.answer_path(out / "r.pdf"); },
       "The original file is unavailable.", std::nullopt, out / "r.pdf"},
      {"write fails", [&](Dialog& d, FakeOs& os) { os.fail_next("write", "No space left on device."); d.answer_path(out / "w.pdf"); },
       "This file could not be saved.", std::nullopt, out / "w.pdf"},
      {"flush fails", [&](Dialog& d, FakeOs& os) { os.fail_next("flush", "I/O error."); d.answer_path(out / "f.pdf"); },
       "This file could not be saved.", std::nullopt, out / "f.pdf"},
      {"close fails", [&](Dialog& d, FakeOs& os) { os.fail_next("close", "I/O error."); d.answer_path(out / "c.pdf"); },
       "This file could not be saved.", std::nullopt, out / "c.pdf"},
  };
  run([&](Session& s) {
    auto dialog = platform_->save_dialog();
    std::size_t asked = 0;
    for (const auto& c : cases) {
      // `start` hands back a pending reply instead of waiting for it, so the test can look at the
      // disk and answer the dialog while the command is still running.
      auto reply = s.start("tarn_file_viewer_perform", download_payload().args());
      // The copy is prepared before the dialog opens.
      ASSERT_TRUE(s.until([&] { return dialog->waiting() == 1; })) << c.what;
      EXPECT_TRUE(std::filesystem::exists(request_dir(id_a) / "report.pdf")) << c.what;
      // An armed failure has to be in place before the dialog gets its path, since the answer is
      // what lets the save go on. The lambdas keep to that order themselves.
      c.answer(*dialog, *os_);
      auto outcome = s.wait(reply);
      if (c.outcome == "saved" || c.outcome == "cancelled") {
        // Status words are compared as the whole reply. If the command failed, its error text
        // takes the reply's place, so the mismatch shows what went wrong and `value()` is not
        // called on an error.
        EXPECT_EQ(outcome.ok() ? outcome.value() : Json(error_of(outcome)), status_of(id_a, c.outcome.c_str()))
            << c.what;
      } else {
        EXPECT_EQ(error_of(outcome), c.outcome) << c.what;
      }
      // This reads the content back rather than testing for existence, so an empty or cut-off file
      // fails as well.
      if (c.written) {
        EXPECT_EQ(read_text(*c.written), "%PDF-1.7 content") << c.what;
      }
      if (!c.absent.empty()) {
        EXPECT_FALSE(std::filesystem::exists(c.absent)) << c.what;
      }
      // Whatever the outcome, the request ends and its copy goes with it.
      EXPECT_TRUE(idle()) << c.what;
      // The folder has to be gone for the next case too: a request folder that already exists
      // makes a preparation with the same id fail.
      EXPECT_FALSE(std::filesystem::exists(request_dir(id_a))) << c.what;
      ++asked;
    }
    // Checked after the whole table, so neither the case that chose this name nor a later one may
    // have changed the file.
    EXPECT_EQ(read_text(out / "existing.pdf"), "keep me");
    const auto asks = dialog->asks();
    // One dialog per case, also for the cases that end in an error: a refused destination is
    // reported to the page and does not open a second dialog. The assertion also guards the
    // indexing below.
    ASSERT_EQ(asks.size(), asked);
    EXPECT_EQ(asks[0].title, "Download file");
    EXPECT_EQ(asks[0].suggested_name, "report.pdf");
    EXPECT_EQ(asks[0].parent_label, "main");
  });
}

// Another program (a sync client, another save) moves its own file onto the
// chosen name while the copy runs: whatever the copy's outcome, that file stays.
TEST_F(ViewerTest, AFileMovedOntoTheNameDuringTheCopyIsLeftAlone) {
  // The file can arrive at an earlier step than the one that fails: in the fourth row it lands
  // during the write and the close fails afterwards. In the last two rows no step fails, yet the
  // name is taken by the time the copy is done, so the answer is the one for an existing file.
  const struct {
    const char* failing;  // the step that fails, or none
    const char* planted_at;
    std::string outcome;
  } cases[] = {
      {"write", "write", "This file could not be saved."},
      {"flush", "flush", "This file could not be saved."},
      {"close", "close", "This file could not be saved."},
      {"close", "write", "This file could not be saved."},
      {nullptr, "write", "Choose a new file name or destination and try Download again."},
      {nullptr, "close", "Choose a new file name or destination and try Download again."},
  };
  run([&](Session& s) {
    auto dialog = platform_->save_dialog();
    int round = 0;
    for (const auto& c : cases) {
      const std::string what = std::string(c.failing ? c.failing : "nothing") + " fails, planted at " + c.planted_at;
      // Each round gets its own folder, `out-1`, `out-2` and so on. Otherwise the file planted in
      // one round would already hold the name in the next, and the folder listing would count it.
      const auto out = dir_ / ("out-" + std::to_string(++round));
      std::filesystem::create_directories(out);
      const auto chosen = out / "report.pdf";
      auto reply = s.start("tarn_file_viewer_perform", download_payload().args());
      ASSERT_TRUE(s.until([&] { return dialog->waiting() == 1; })) << what;
      // Armed once the copy is prepared, for the save alone.
      os_->before_next(c.planted_at, [&] {
        // The file is written outside `out` and then renamed into it, so it appears complete in
        // one step and adds no other name to the folder. A rename also replaces whatever holds the
        // chosen name at that moment.
        write_text(dir_ / "theirs.tmp", "their file");
        std::filesystem::rename(dir_ / "theirs.tmp", chosen);
      });
      if (c.failing) os_->fail_next(c.failing, "I/O error.");
      dialog->answer_path(chosen);
      EXPECT_EQ(error_of(s.wait(reply)), c.outcome) << what;
      EXPECT_EQ(read_text(chosen), "their file") << what;
      // Nothing of the copy is left in the folder, under any name.
      std::vector<std::string> names;
      // The order of a directory listing is unspecified, but with a single expected name it does
      // not matter.
      for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"report.pdf"}) << what;
      EXPECT_TRUE(idle()) << what;
      // Drops whatever is still armed, so that it cannot strike the next round's preparation,
      // which goes through the same file operations.
      os_->clear_failures();
    }
  });
}

// Two replies are in play: the retire call answers at once, while the download's own reply stays
// open until the dialog is answered.
TEST_F(ViewerTest, RetiringAnOpenDownloadCancelsIt) {
  const auto target = dir_ / "chosen.pdf";
  run([&](Session& s) {
    auto dialog = platform_->save_dialog();
    auto reply = s.start("tarn_file_viewer_perform", download_payload().args());
    ASSERT_TRUE(s.until([&] { return dialog->waiting() == 1; }));

    PagePayload other;
    other.request_id = id_b;
    // An open save dialog blocks a preview with another id just as a shown preview would.
    EXPECT_EQ(error_of(s.perform(other)), "Close the current native preview or save dialog first.");
    // The download stays current until its dialog closes.
    EXPECT_EQ(s.retire(id_a).value(), status_of(id_a, "retired"));
    EXPECT_FALSE(idle());
    EXPECT_TRUE(std::filesystem::exists(request_dir(id_a)));

    // This is a usable path that would have been saved without the retirement. The answer now only
    // ends the request, as cancelled, and nothing is written to it.
    dialog->answer_path(target);
    EXPECT_EQ(s.wait(reply).value(), status_of(id_a, "cancelled"));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(idle());
    EXPECT_FALSE(std::filesystem::exists(request_dir(id_a)));
  });
}

// The scheme is matched without regard to case, and the host must be empty or `localhost`. Percent
// escapes are decoded, so `%20` gives a space, but `%00` is refused. A query or a fragment makes
// the URL unusable instead of being cut off.
TEST(FileViewerDownload, OnlyLocalFileUrlsNameAPath) {
  const struct {
    const char* url;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"file:///home/u/a.pdf", "/home/u/a.pdf"},
      {"file://localhost/home/u/a%20b.pdf", "/home/u/a b.pdf"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file://other/home/u/a.pdf", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/a?b", std::nullopt},
      {"file:///tmp/a#b", std::nullopt},
      {"https://example.com/a.pdf", std::nullopt},
      {"file:relative", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_of_file_url(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace qm::file_viewer::testing
