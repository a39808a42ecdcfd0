// The overlay page as the program serves it: its files, its policy and the
// script hash that admits its controller.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tools/asset_hashing.hpp"
#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "config/asset_table.hpp"
#include "config/assets.hpp"
#include "os/os.hpp"
#include "config/context.hpp"
#include "config/dist_files.hpp"

namespace {

using namespace qm::config;
using qm::config::testing::read_dist;


std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

TEST(OverlayPage, FilesAreServedAsInDistWithTheirTypes) {
  const auto resolve = embedded_assets(qm::os::make_posix_os());
  const std::pair<const char*, const char*> files[] = {{"tarn-overlay.html", "text/html"},
                                                       {"tarn-overlay.css", "text/css"},
                                                       {"tarn-overlay.js", "text/javascript"},
                                                       {"tarn-call-approved.png", "image/png"}};
  for (const auto& [name, type] : files) {
    const auto served = resolve(std::string("/") + name);
    ASSERT_TRUE(served) << name;
    EXPECT_EQ(served->content_type, type) << name;
    EXPECT_EQ(served->body, read_dist(name)) << name;  // the overlay page has no placeholders
  }
}

TEST(OverlayPage, PolicyAddsTheControllersHashToScriptSrcOnly) {
  const auto served = embedded_assets(qm::os::make_posix_os())("/tarn-overlay.html");
  ASSERT_TRUE(served);

  // The controller's hash is over its text with LF line ends, not over the stored CRLF bytes.
  const std::string script = read_dist("tarn-overlay.js");
  ASSERT_NE(script.find("\r\n"), std::string::npos);
  const std::string hash = "'sha256-" + qm::base64_encode(qm::sha256(qm::tools::normalize_line_ends(script))) + "'";
  std::vector<std::string> global;
  for (const HashSource& entry : embedded_asset_table().global_hashes) {
    global.push_back((entry.kind == HashKind::Script ? "script " : "style ") + std::string(entry.source));
  }
  EXPECT_EQ(global, std::vector<std::string>{"script " + hash});
  EXPECT_NE(hash, "'sha256-" + qm::base64_encode(qm::sha256(script)) + "'");

  std::string expected = content_security_policy();
  const std::string style_src = "; style-src ";
  expected.insert(expected.find(style_src), " " + hash);
  EXPECT_EQ(served->content_security_policy, expected);

  // The page's one script is the file; it has no hashes of its own.
  bool listed = false;
  for (const PageHashes& page : embedded_asset_table().page_hashes) {
    if (page.key != "/tarn-overlay.html") continue;
    listed = true;
    EXPECT_TRUE(page.hashes.empty());
  }
  EXPECT_TRUE(listed);
}

// Whether `text` (lower case) has an attribute, after white space, whose name
// is `name` or, with `any_suffix`, `name` and one or more letters.
bool has_attribute(const std::string& text, const std::string& name, bool any_suffix) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    if (at == 0 || !is_space(text[at - 1])) continue;
    std::size_t end = at + name.size();
    if (any_suffix) {
      const std::size_t letters = end;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      if (end == letters) continue;
    }
    while (end < text.size() && is_space(text[end])) ++end;
    if (end < text.size() && text[end] == '=') return true;
  }
  return false;
}

TEST(OverlayPage, MarkupHasNoInlineScriptHandlerOrRemoteReference) {
  const std::string page = read_dist("tarn-overlay.html");
  EXPECT_TRUE(qm::tools::inline_script_hashes(page).empty());
  std::string lower = page;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(has_attribute(lower, "on", true));
  EXPECT_EQ(lower.find("<style"), std::string::npos);
  EXPECT_FALSE(has_attribute(lower, "style", false));
  for (const char* name : {"tarn-overlay.html", "tarn-overlay.css"}) {
    EXPECT_EQ(read_dist(name).find("//"), std::string::npos) << name;
  }
}

TEST(OverlayPage, PortraitIsASquareRgbaPng) {
  const std::string png = read_dist("tarn-call-approved.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 1254u);
  EXPECT_EQ(big_endian(png, 20), 1254u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // colour with alpha
}

}  // namespace
