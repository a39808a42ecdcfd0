#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tools/asset_hashing.hpp"
#include "config/asset_table.hpp"
#include "config/assets.hpp"
#include "os/os.hpp"
#include "config/context.hpp"
#include "config/hosts.hpp"
#include "config/dist_files.hpp"

namespace {

using namespace qm::config;
using qm::config::testing::read_dist;

// Hands out 1, 2, 3, ... as the nonces' random numbers.
RandomBytes counting_random(std::uint64_t first = 1) {
  return [next = first](std::span<std::uint8_t> out) mutable {
    std::uint64_t value = next++;
    for (std::uint8_t& byte : out) {
      byte = static_cast<std::uint8_t>(value);
      value >>= 8;
    }
    return true;
  };
}


const EmbeddedAsset& real_entry(std::string_view key) {
  for (const EmbeddedAsset& asset : embedded_asset_table().assets) {
    if (asset.key == key) return asset;
  }
  throw std::runtime_error("no embedded " + std::string(key));
}

std::string joined(std::span<const HashSource> hashes) {
  std::string out;
  for (const HashSource& hash : hashes) out += " " + std::string(hash.source);
  return out;
}

std::span<const HashSource> page_hashes_of(std::string_view key) {
  for (const PageHashes& page : embedded_asset_table().page_hashes) {
    if (page.key == key) return page.hashes;
  }
  throw std::runtime_error("no page hashes for " + std::string(key));
}

TEST(EmbeddedAssets, IndexIsTheSourcePageWithItsNonceAndTheBuildsHost) {
  const auto served = make_asset_resolver(embedded_asset_table(), content_security_policy(),
                                          counting_random(18446744073709551615u))("/index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "text/html");
  std::string expected = read_dist("index.html");
  expected = qm::tools::replace_all(expected, "__QUILLMAR_WWW_HOST__", www_host());
  expected = qm::tools::replace_all(expected, style_nonce_placeholder, "18446744073709551615");
  EXPECT_EQ(served->body, expected);
  EXPECT_NE(served->body.find("'https://" + www_host() + "/login.html'"), std::string::npos);
}

TEST(EmbeddedAssets, IndexPolicyListsGlobalThenOwnHashesAndTheStyleNonce) {
  const auto served =
      make_asset_resolver(embedded_asset_table(), content_security_policy(), counting_random(42))("/index.html");
  ASSERT_TRUE(served);

  // The page hash is that of the inline script as served.
  const std::vector<std::string> inline_hashes = qm::tools::inline_script_hashes(served->body);
  ASSERT_EQ(inline_hashes.size(), 1u);
  const std::span<const HashSource> own = page_hashes_of("/index.html");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].kind, HashKind::Script);
  EXPECT_EQ(own[0].source, inline_hashes[0]);

  const std::string www = "https://" + www_host();
  const std::string auth = auth_backend_domain();
  EXPECT_EQ(served->content_security_policy,
            "default-src 'self'; connect-src 'self' " + www + " https://*." + product_host() + " https://*." + auth +
                " wss://*." + auth + "; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' " + www +
                joined(embedded_asset_table().global_hashes) + " " + inline_hashes[0] +
                "; style-src 'self' 'unsafe-inline' https: 'nonce-42'; frame-src https:");
}

TEST(EmbeddedAssets, EveryResponseGetsAFreshStyleNonceMatchingItsHeader) {
  const auto resolve = embedded_assets(qm::os::make_posix_os());
  // The decimal number right after `prefix` in `text`, or "" when absent.
  auto number_after = [](const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos) return std::string();
    const auto start = at + prefix.size();
    const auto end = text.find_first_not_of("0123456789", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const auto served = resolve("/index.html");
    ASSERT_TRUE(served);
    const std::string in_body = number_after(served->body, "<style nonce=\"");
    const auto style_src = served->content_security_policy.find("style-src ");
    ASSERT_NE(style_src, std::string::npos);
    const std::string in_header = number_after(served->content_security_policy.substr(style_src), "'nonce-");
    ASSERT_FALSE(in_body.empty());
    EXPECT_EQ(in_body, in_header);
    for (const std::string& earlier : seen) EXPECT_NE(earlier, in_body);
    seen.push_back(in_body);
  }
}

TEST(EmbeddedAssets, EveryPageHasAHashEntryAndGetsTheGlobalHashes) {
  const auto resolve = embedded_assets(qm::os::make_posix_os());
  for (const EmbeddedAsset& asset : embedded_asset_table().assets) {
    if (!asset.key.ends_with(".html")) continue;
    EXPECT_NO_THROW(page_hashes_of(asset.key)) << asset.key;
    const auto served = resolve(std::string(asset.key));
    ASSERT_TRUE(served) << asset.key;
    for (const HashSource& hash : embedded_asset_table().global_hashes) {
      EXPECT_NE(served->content_security_policy.find(hash.source), std::string::npos) << asset.key;
    }
  }
}

TEST(AssetResolver, UnknownPathsAreNotFound) {
  const auto resolve = embedded_assets(qm::os::make_posix_os());
  for (const char* path : {"/missing.html", "index.html", "/index.html/", "/INDEX.HTML", "", "/"}) {
    EXPECT_FALSE(resolve(path)) << path;
  }
}

TEST(AssetResolver, CorruptEntriesAreNotServed) {
  const EmbeddedAsset& index = real_entry("/index.html");
  const std::string garbage(64, '\x5a');
  const std::array<EmbeddedAsset, 5> assets{{
      {"/intact.html", index.compressed, index.decoded_size},
      {"/truncated.html", index.compressed.substr(0, index.compressed.size() / 2), index.decoded_size},
      {"/garbage.html", garbage, index.decoded_size},
      {"/shorter.html", index.compressed, index.decoded_size - 1},
      {"/longer.html", index.compressed, index.decoded_size + 1},
  }};
  const AssetTable table{assets, {}, {}};
  const auto resolve = make_asset_resolver(table, "script-src 'self'", counting_random());
  EXPECT_TRUE(resolve("/intact.html"));
  for (const char* path : {"/truncated.html", "/garbage.html", "/shorter.html", "/longer.html"}) {
    EXPECT_FALSE(resolve(path)) << path;
  }
}

TEST(AssetResolver, ContentTypeFollowsTheExtensionAndOnlyPagesGetAPolicy) {
  const EmbeddedAsset& index = real_entry("/index.html");
  const std::array<EmbeddedAsset, 4> assets{{
      {"/a.html", index.compressed, index.decoded_size},
      {"/a.css", index.compressed, index.decoded_size},
      {"/a.js", index.compressed, index.decoded_size},
      {"/a.png", index.compressed, index.decoded_size},
  }};
  const std::array<HashSource, 1> global{{{HashKind::Script, "'sha256-global'"}}};
  const AssetTable table{assets, global, {}};
  const auto resolve = make_asset_resolver(table, "script-src 'self'", counting_random());
  const std::array<std::pair<const char*, const char*>, 4> cases{{
      {"/a.html", "text/html"}, {"/a.css", "text/css"}, {"/a.js", "text/javascript"}, {"/a.png", "image/png"}}};
  for (const auto& [path, type] : cases) {
    const auto served = resolve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->content_type, type);
    const bool page = std::string_view(path).ends_with(".html");
    EXPECT_EQ(served->content_security_policy, page ? "script-src 'self' 'sha256-global'" : "") << path;
    // Other files are sent byte for byte, placeholders included.
    EXPECT_EQ(served->body.find(style_nonce_placeholder) != std::string::npos, !page) << path;
  }
}

TEST(ServePage, EachPlaceholderGetsItsOwnNonceAndTheDirectivesTheirSources) {
  const std::string policy = "default-src 'self'; script-src 'self' https://x.example; style-src 'self'; img-src data:";
  const std::string page =
      "<style nonce=\"__QUILLMAR_STYLE_NONCE__\"></style>"
      "<script nonce=\"__QUILLMAR_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__QUILLMAR_STYLE_NONCE__\"></style>"
      "<script nonce=\"__QUILLMAR_SCRIPT_NONCE__\">";
  const std::array<HashSource, 2> global{{{HashKind::Script, "'sha256-g1'"}, {HashKind::Script, "'sha256-g2'"}}};
  const std::array<HashSource, 1> own{{{HashKind::Script, "'sha256-p1'"}}};

  const auto served = serve_page(page, policy, global, own, counting_random(7));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body,
            "<style nonce=\"7\"></style><script nonce=\"8\"></script><style nonce=\"9\"></style><script nonce=\"10\">");
  EXPECT_EQ(served->content_security_policy,
            "default-src 'self'; script-src 'self' https://x.example 'nonce-8' 'nonce-10' 'sha256-g1' 'sha256-g2' "
            "'sha256-p1'; style-src 'self' 'nonce-7' 'nonce-9'; img-src data:");
}

TEST(ServePage, PolicyStaysAsConfiguredWithoutNoncesOrHashes) {
  const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";
  const auto served = serve_page("<p>plain</p>", policy, {}, {}, counting_random());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "<p>plain</p>");
  EXPECT_EQ(served->content_security_policy, policy);

  // A style nonce alone leaves script-src as configured.
  const auto styled = serve_page("__QUILLMAR_STYLE_NONCE__", policy, {}, {}, counting_random(5));
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline' 'nonce-5'");
}

TEST(ServePage, FailingRandomSourceServesNothing) {
  const RandomBytes failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_FALSE(serve_page("<style nonce=\"__QUILLMAR_STYLE_NONCE__\">", "style-src 'self'", {}, {}, failing));
  const auto resolve = make_asset_resolver(embedded_asset_table(), content_security_policy(), failing);
  EXPECT_FALSE(resolve("/index.html"));
}

}  // namespace
