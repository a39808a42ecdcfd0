// The checks a request passes before anything is written: the caller, the
// argument reader, the payload rules, the decoding limits and the file types.
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "file_viewer/caller_check.hpp"
#include "file_viewer/native_file_viewer.hpp"
#include "file_viewer/payload.hpp"
#include "file_viewer/prepare.hpp"
#include "file_viewer/preview.hpp"
#include "file_viewer/results.hpp"
#include "viewer_fixture.hpp"

namespace qm::file_viewer::testing {
namespace {

using ::testing::HasSubstr;

// Scheme, host, port and window label must all fit. An explicit `:443` is the default port and
// passes, and letter case in scheme and host is ignored. User information, another port, the
// development host or a host that merely begins with the right name is refused, and so is the
// right page in another window.
TEST_F(ViewerTest, CallerMustBeMainOnTheProductsOwnHttpsPages) {
  const std::string apex = config::product_host(), www = config::www_host();
  const struct {
    const char* label;
    std::string url;
    bool trusted;
  } cases[] = {
      {"main", "https://" + apex + "/", true},
      {"main", "https://" + www + "/files?x=1#y", true},
      {"main", "https://" + www + ":443/app", true},
      {"main", "HTTPS://WWW." + apex + "/app", true},
      {"main", "https://" + config::dev_host() + "/app", false},
      {"main", "https://" + www + ":8443/app", false},
      {"main", "https://user@" + www + "/app", false},
      {"main", "https://user:secret@" + www + "/app", false},
      {"main", "http://" + www + "/app", false},
      {"main", "https://" + www + ".evil.example/app", false},
      {"main", "https://evil.example/" + www, false},
      {"main", "quillmar-asset://localhost/index.html", false},
      {"main", "", false},
      {"tarn-overlay", "https://" + www + "/app", false},
  };
  run([&](Session& s) {
    for (const auto& c : cases) {
      std::shared_ptr<fw::Window> window = s.main_ptr();
      // Only a foreign label needs a window of its own; the main window serves the other rows and
      // gets a new address each time.
      if (std::string(c.label) != "main") {
        fw::WindowConfig config;
        config.label = c.label;
        window = s.app().create_window(config).value();
      }
      // The address is set without loading a page, so even the rows with foreign or empty
      // addresses need nothing to answer them.
      static_cast<HeadlessWindow&>(*window).set_url(c.url);
      EXPECT_EQ(is_trusted_main_webview(window.get()), c.trusted) << c.label << " " << c.url;

      // Every command repeats the check with its own text.
      if (c.trusted) {
        EXPECT_TRUE(status_command(window).ok()) << c.url;
      } else {
        EXPECT_EQ(error_of(status_command(window)), "File viewing is unavailable here.") << c.url;
        // The id and the payload are valid here, so only the caller check can be what refuses
        // them. Retiring answers with the text it also uses for a malformed id.
        EXPECT_EQ(error_of(retire_command(window, *state_, id_a)), "Invalid file request.") << c.url;
        EXPECT_EQ(error_of(perform_command(s.app(), window, *state_, PagePayload{}.json())),
                  "File viewing is unavailable here.")
            << c.url;
      }
      if (window != s.main_ptr()) (void)window->close();
    }
    // A missing window is refused like an untrusted one.
    EXPECT_FALSE(is_trusted_main_webview(nullptr));
  });
}

// Only the form counts: 36 characters, hyphens in their four places and hexadecimal digits of
// either case elsewhere. The row with the shifted hyphen and the one with braces both keep the
// length at 36, so a length check alone would let them through.
TEST(FileViewerRules, RequestIdsAreUuidText) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"00000000-0000-0000-0000-000000000000", true},  // version digits are not checked
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"{f8fad5b-d9cb-469f-a165-70867728950}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.text;
}

// The NUL row gives its length, as the literal would otherwise end after `a`. The bytes C2 85 are
// U+0085, a control character, while C2 A0 is U+00A0, the first one past that range, and is
// allowed. C0 AF would decode to `/` in a lax decoder, so malformed UTF-8 is refused as a whole.
TEST(FileViewerRules, NamesWithSeparatorsOrControlCharactersAreForbidden) {
  const struct {
    std::string name;
    bool forbidden;
  } cases[] = {
      {"report.pdf", false},
      {"résumé 2024 (final).docx", false},
      {"日本語.txt", false},
      {"a/b", true},
      {"a\\b", true},
      {"C:x", true},
      {"a\tb", true},
      {std::string("a\0b", 3), true},
      {"a\x7f", true},
      {"a\xc2\x85", true},    // U+0085
      {"a\xc2\x9f", true},    // U+009F
      {"a\xc2\xa0", false},   // U+00A0
      {"a\xff", true},        // not UTF-8
      {"a\xc0\xaf", true},    // an overlong '/'
      {"a\xed\xa0\x80", true},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(has_forbidden_name_char(c.name), c.forbidden) << c.name;
}

TEST(FileViewerRules, TheArgumentReaderRefusesMalformedPayloads) {
  // Both helpers start from a payload the reader accepts and alter a single key, so each refusal
  // has one possible cause.
  auto with = [](const char* key, Json value) {
    Json payload = PagePayload{}.json();
    payload[key] = std::move(value);
    return payload;
  };
  auto without = [](const char* key) {
    Json payload = PagePayload{}.json();
    payload.erase(key);
    return payload;
  };
  // `version` must be an integer from 0 to 255: 1.0 is refused although it is whole, and 256 and
  // -1 lie just outside. A null is a wrong type, not a missing field. `detail` is only the part of
  // the message that tells the rows apart.
  const struct {
    Json payload;
    const char* detail;
  } refused[] = {
      {without("base64"), "missing field `base64`"},
      {with("extra", true), "unknown field `extra`"},
      {with("version", "1"), "`version`"},
      {with("version", 1.0), "`version`"},
      {with("version", 256), "`version`"},
      {with("version", -1), "`version`"},
      {with("contract", 5), "`contract`"},
      {with("mimeType", nullptr), "`mimeType`"},
      {Json::array({"qx-native-file-viewer-v1", 1}), "invalid length 2"},
      {Json("text"), "invalid type"},
  };
  for (const auto& c : refused) {
    auto read = read_payload(c.payload);
    ASSERT_FALSE(read.ok()) << c.payload.dump();
    EXPECT_THAT(read.error().message, HasSubstr("struct Payload")) << c.payload.dump();
    EXPECT_THAT(read.error().message, HasSubstr(c.detail)) << c.payload.dump();
  }

  const PagePayload page;
  // An array is accepted too if it holds all seven values in this order. Version 255 passes
  // because the reader checks form and range alone; which version is supported is decided later,
  // by the payload rules.
  auto as_array = read_payload(Json::array({page.contract, 255, page.request_id, page.action, page.name,
                                            page.mime_type, page.base64}));
  ASSERT_TRUE(as_array.ok()) << as_array.error().message;
  EXPECT_EQ(as_array.value().version, 255);
  EXPECT_EQ(as_array.value().request_id, page.request_id);
  EXPECT_EQ(as_array.value().base64, page.base64);
}

// 64 MiB are 67,108,864 bytes. In groups of three that takes 22,369,622 groups, or 89,478,488
// characters. Without padding this length decodes to 67,108,866 bytes, two too many, so the rule
// only bounds the text and the decoded size needs its own check.
TEST(FileViewerRules, Base64LengthIsCappedAtTheLargestFile) {
  Payload payload = read_payload(PagePayload{}.json()).value();
  payload.base64.assign(89'478'488, 'A');
  EXPECT_TRUE(follows_payload_rules(payload));
  payload.base64.push_back('A');
  EXPECT_FALSE(follows_payload_rules(payload));
}

// Each rule through the whole command, with the outcome that shows whether it passed.
TEST_F(ViewerTest, PayloadRulesAnswerInTheirOrder) {
  const std::string unavailable = "The original file is unavailable.";
  // The letter takes two bytes, so 256 of them make 512. The limit counts bytes: 257 characters
  // are refused here only because they come to 513 bytes.
  std::string two_byte_512, two_byte_513;
  for (int i = 0; i < 256; ++i) two_byte_512 += "\xc3\xa9";
  two_byte_513 = two_byte_512 + "a";
  auto change = [](auto edit) {
    PagePayload payload;
    edit(payload);
    return payload;
  };
  // Each row changes one field, and the outcome shows how far the request got. Three dots pass as
  // a name and fail only at the file type, unlike one or two dots. The MIME type is checked for
  // length, not content, so 160 times `x` is fine. The literal after `\x85` is split, since the
  // `b` would otherwise be read as another hexadecimal digit.
  const struct {
    const char* what;
    PagePayload payload;
    std::string outcome;  // an error text, or "presented"
  } cases[] = {
      {"as sent", PagePayload{}, "presented"},
      {"contract", change([](auto& p) { p.contract = "qx-native-file-viewer-v2"; }), unavailable},
      {"version 2", change([](auto& p) { p.version = 2; }), unavailable},
      {"upper-case id", change([](auto& p) { p.request_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }), "presented"},
      {"short id", change([](auto& p) { p.request_id.pop_back(); }), unavailable},
      {"action", change([](auto& p) { p.action = "open"; }), unavailable},
      {"empty name", change([](auto& p) { p.name = ""; }), unavailable},
      // 512 bytes pass the rule; this file system takes 255 at most.
      {"512-byte name", change([&](auto& p) { p.name = two_byte_512; }), "The native file could not be prepared."},
      {"513-byte name", change([&](auto& p) { p.name = two_byte_513; }), unavailable},
      {"dot", change([](auto& p) { p.name = "."; }), unavailable},
      {"dot dot", change([](auto& p) { p.name = ".."; }), unavailable},
      {"three dots", change([](auto& p) { p.name = "..."; }),
       "A native preview is not available for this format. You can download the file."},
      {"colon", change([](auto& p) { p.name = "a:b.txt"; }), unavailable},
      {"tab", change([](auto& p) { p.name = "a\tb.txt"; }), unavailable},
      {"U+0085", change([](auto& p) { p.name = "a\xc2\x85" "b.txt"; }), unavailable},
      {"parent path", change([](auto& p) { p.name = "../../evil.txt"; }), unavailable},
      {"mimeType 160", change([](auto& p) { p.mime_type.assign(160, 'x'); }), "presented"},
      {"mimeType 161", change([](auto& p) { p.mime_type.assign(161, 'x'); }), unavailable},
      {"empty base64", change([](auto& p) { p.base64 = ""; }), unavailable},
  };
  run([&](Session& s) {
    int n = 0;
    for (const auto& c : cases) {
      PagePayload payload = c.payload;
      // Retired ids stay retired: every case gets one of its own.
      char id[37];
      // The prefix has 24 characters and the counter fills the last 12, so the first id ends in
      // 000000000001. With the closing NUL that is exactly the 37 bytes of the buffer.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
      // Rows that test the id itself keep theirs; only the default id is replaced.
      if (payload.request_id == id_a) payload.request_id = id;
      auto reply = s.perform(payload);
      if (c.outcome == "presented") {
        EXPECT_EQ(reply.ok() ? reply.value() : Json(), status_of(payload.request_id, "presented")) << c.what;
        // A presented preview stays current, and without this the next row would be told to close
        // it first.
        EXPECT_TRUE(s.retire(payload.request_id).ok());
      } else {
        EXPECT_EQ(error_of(reply), c.outcome) << c.what;
      }
      EXPECT_TRUE(idle()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(request_dir(payload.request_id))) << c.what;
    }
  });
  // Nothing escaped the preview root.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "os" / "local" / "evil.txt"));
}

TEST_F(ViewerTest, DecodingIsStrictAndLimitedTo64MiB) {
  // `prepare_native_file` is called directly here, without the command that would register the
  // operation. Without this entry even the valid row would fail, because the id would own nothing.
  // The lock is let go at the end of the statement.
  state_->data.lock().value()->current_operation.emplace(id_a, "preview");
  // One byte less than 64 MiB, so the tail decides: `AA==` adds one byte and reaches the limit
  // exactly, `AAA=` adds two and `AAAA` three.
  const std::size_t full_groups = 22'369'621;  // 67,108,863 bytes
  // In the row with unused bits, the last digit `9` stands for 61, whose two low bits are not zero
  // and belong to no byte; `8`, for 60, would be valid. Text over the size limit gets the owner
  // error, not the one for bad encoding. The row that succeeds comes last, since the folder it
  // leaves would make a following preparation fail.
  const struct {
    const char* what;
    bool after_full_groups;
    const char* tail;
    std::string error;  // empty: written
    std::size_t size;
  } cases[] = {
      {"no padding", false, "aGVsbG8", "The original file is unavailable.", 0},
      {"line break", false, "aGVs\nbG8=", "The original file is unavailable.", 0},
      {"unused bits set", false, "aGVsbG9=", "The original file is unavailable.", 0},
      {"url alphabet", false, "a-_s", "The original file is unavailable.", 0},
      {"64 MiB + 1", true, "AAA=", "The original file owner changed.", 0},
      {"64 MiB + 2", true, "AAAA", "The original file owner changed.", 0},
      {"64 MiB", true, "AA==", "", 67'108'864},
  };
  for (const auto& c : cases) {
    // Built anew for each row, as the text is moved into the call.
    std::string text(c.after_full_groups ? full_groups * 4 : 0, 'A');
    text += c.tail;
    auto prepared = prepare_native_file(*os_, std::move(text), id_a, "big.bin", *state_, root());
    if (c.error.empty()) {
      ASSERT_TRUE(prepared.ok()) << c.what << ": " << prepared.error().message;
      EXPECT_EQ(prepared.value(), request_dir(id_a) / "big.bin");
      EXPECT_EQ(std::filesystem::file_size(prepared.value()), c.size);
    } else {
      ASSERT_FALSE(prepared.ok()) << c.what;
      EXPECT_EQ(prepared.error().message, c.error) << c.what;
      EXPECT_FALSE(std::filesystem::exists(request_dir(id_a))) << c.what;
    }
  }
  // The written copy is recorded, so that the operation's end removes it.
  release_file_operation(*state_, id_a);
  EXPECT_FALSE(std::filesystem::exists(request_dir(id_a)));
}

// A name needs something before its last dot: `.pdf` has no extension, while `..pdf` has one.
// Letter case is ignored but a trailing space is not trimmed, so `x.PDF ` is refused. In
// `archive.tar.gz` only `gz` counts, and that is not on the list.
TEST(FileViewerRules, PreviewableTypesGoByTheLastExtension) {
  const struct {
    const char* name;
    bool previewable;
  } cases[] = {
      {"report.PDF", true}, {"a.b.JPEG", true}, {"notes.md", true},  {"..pdf", true},
      {"x.docx", true},     {"x.avif", true},   {"x.WAV", true},     {"x.zip", true},
      {".pdf", false},      {"report", false},  {"report.", false},  {"archive.tar.gz", false},
      {"x.exe", false},     {"x.html", false},  {"x.pdf.exe", false}, {"x.PDF ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_previewable_name(c.name), c.previewable) << c.name;
  // Every supported extension is tried, so dropping one from the viewer's list fails here by name.
  for (const char* extension : {"pdf", "doc", "docx", "xls", "xlsx", "csv", "ppt", "pptx", "txt", "md", "json", "png",
                                "jpg", "jpeg", "webp", "gif", "avif", "mp4", "mov", "mp3", "wav", "zip"}) {
    EXPECT_TRUE(is_previewable_name(std::string("f.") + extension)) << extension;
  }
}

// The texts are compared byte for byte, so spaces or another order of keys would fail. 67108864 is
// the same 64 MiB that the decoding test reaches exactly.
TEST(FileViewerRules, RepliesAreCompactJson) {
  EXPECT_EQ(file_status_json({id_a, FileStatus::Retired}).value(),
            std::string(R"({"requestId":")") + id_a + R"(","status":"retired"})");
  EXPECT_EQ(json::write(file_viewer_info()).value(),
            R"({"contract":"qx-native-file-viewer-v1","maxBytes":67108864,"version":1})");
}

}  // namespace
}  // namespace qm::file_viewer::testing
