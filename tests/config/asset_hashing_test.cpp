#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../../tools/asset_hashing.hpp"
#include "common/base64.hpp"
#include "common/sha256.hpp"

namespace {

using qm::tools::hash_source;

std::string raw_hash(std::string_view bytes) { return "'sha256-" + qm::base64_encode(qm::sha256(bytes)) + "'"; }

TEST(AssetHashing, HashSourceIsQuotedBase64OfSha256) {
  // SHA-256("abc") from FIPS 180-2.
  EXPECT_EQ(hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(hash_source("anything at all").size(), 53u);
}

TEST(AssetHashing, ScriptWithCrlfHashesAsItsLfText) {
  const std::string crlf = "\r\nconst a = 1;\r\nrun(a);\r\n";
  const std::string lf = "\nconst a = 1;\nrun(a);\n";
  EXPECT_EQ(hash_source(crlf), hash_source(lf));
  EXPECT_EQ(hash_source(crlf), raw_hash(lf));
  EXPECT_NE(hash_source(crlf), raw_hash(crlf));
  // Only the pair is a line end: a lone CR is kept.
  EXPECT_EQ(qm::tools::normalize_line_ends("a\rb\r\n\r"), "a\rb\n\r");
}

TEST(AssetHashing, InlineScriptsAreHashedOverExactlyTheirText) {
  const std::string page =
      "<!DOCTYPE html><html><head>\r\n"
      "<script src=\"tarn-overlay.js\"></script>\r\n"
      "<!-- <script>commented()</script> -->\r\n"
      "<style nonce=\"x\">p::after { content: \"<script>no()</script>\"; }</style>\r\n"
      "<scripted>not a script</scripted>\r\n"
      "</head><body>\r\n"
      "<SCRIPT type=\"module\" data-note=\"a>b\">\r\n  first();\r\n</SCRIPT>\r\n"
      "<script>second()</script >\r\n"
      "</body></html>\r\n";
  const std::vector<std::string> expected = {raw_hash("\n  first();\n"), raw_hash("second()")};
  EXPECT_EQ(qm::tools::inline_script_hashes(page), expected);
  EXPECT_TRUE(qm::tools::inline_script_hashes("<p>no scripts</p>").empty());
}

TEST(AssetHashing, StyleElementsMustCarryTheNoncePlaceholder) {
  const std::string page =
      "<style nonce=\"TOKEN\">a{}</style>"
      "<style>b{}</style>"
      "<STYLE media=\"print\" nonce=\"OTHER\">c{}</STYLE>";
  const std::vector<std::string_view> missing = qm::tools::styles_without_nonce(page, "TOKEN");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "<style>");
  EXPECT_EQ(missing[1], "<STYLE media=\"print\" nonce=\"OTHER\">");
}

TEST(AssetHashing, BrokenMarkupFailsInsteadOfHashingTheWrongText) {
  for (const char* page : {"<script>never closed", "<script src=\"x.js\"", "<!-- <script>x()</script>",
                           "<style nonce=\"a\">p{}"}) {
    EXPECT_THROW(qm::tools::raw_text_elements(page), std::runtime_error) << page;
  }
}

}  // namespace
