/*
 * Turns a request path into a response from the compiled-in table: it finds the entry,
 * decompresses it and, for HTML, writes nonces into the body and the matching sources into the
 * policy. The resolver ties these steps together; it owns its policy and random source but only
 * refers to the table. Pages are decompressed and given nonces anew on each request, with nothing
 * cached in between. A step that fails ends in nullopt rather than a partial page.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "config/context.hpp"

namespace qm::config {

namespace {

// The text after the last dot of the last path segment: "/a.b/c" has none, as its dot comes before
// the slash. Case is kept, so "HTML" would not match "html" later.
std::string_view extension(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string content_type(std::string_view ext) {
  if (ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

// The stored size is part of the entry: a stream that decodes to any other
// length is as corrupt as one that does not decode.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.decoded_size, '\0');
  // Room in the buffer on the way in, bytes written on the way out. A stream longer than declared
  // fails for want of room; a shorter one is caught by the size comparison.
  std::size_t size = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> random_u64(const RandomBytes& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random(bytes)) return std::nullopt;
  std::uint64_t value = 0;
  // The first byte is the lowest: 01 02 followed by zeros gives 0x0201 = 513.
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Appends `extra` to the sources of `directive`; the other directives stay as they are.
std::string extend_directive(std::string_view policy, std::string_view directive,
                             const std::vector<std::string>& extra) {
  if (extra.empty()) return std::string(policy);
  std::string out;
  std::size_t at = 0;
  while (at <= policy.size()) {
    // Directives must be separated by exactly "; ": one that follows a bare ';' would be taken as
    // part of the directive before it.
    std::size_t end = policy.find("; ", at);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view part = policy.substr(at, end - at);
    if (!out.empty()) out += "; ";
    out += part;
    // Compares the whole first word, so "script-src" does not match "script-src-elem". A directive
    // that the policy lacks is not added.
    if (part.substr(0, part.find(' ')) == directive) {
      for (const std::string& source : extra) out += " " + source;
    }
    // After the last part this becomes size + 2, which ends the loop.
    at = end + 2;
  }
  return out;
}

}  // namespace

// Copies the text between placeholders and draws a new number for each placeholder. The search
// runs on the original text, so inserted numbers are not scanned again.
std::optional<ServedPage> serve_page(std::string_view text, std::string_view policy,
                                     std::span<const HashSource> global_hashes,
                                     std::span<const HashSource> page_hashes, const RandomBytes& random) {
  ServedPage page;
  std::vector<std::string> script_sources, style_sources;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t script = text.find(script_nonce_placeholder, at);
    const std::size_t style = text.find(style_nonce_placeholder, at);
    // npos is the largest value, so the minimum is the earlier hit, and npos only when neither
    // placeholder is left.
    const std::size_t hit = std::min(script, style);
    if (hit == std::string_view::npos) break;
    const bool is_script = hit == script;
    const std::optional<std::uint64_t> nonce = random_u64(random);
    if (!nonce) return std::nullopt;  // a page without its nonce would be blocked anyway
    const std::string number = std::to_string(*nonce);
    // The same number must go into the body and the policy, or the browser would not match the
    // element to its nonce.
    page.body.append(text.substr(at, hit - at)).append(number);
    (is_script ? script_sources : style_sources).push_back("'nonce-" + number + "'");
    at = hit + (is_script ? script_nonce_placeholder : style_nonce_placeholder).size();
  }
  if (at < text.size()) page.body.append(text.substr(at));

  for (std::span<const HashSource> list : {global_hashes, page_hashes}) {
    for (const HashSource& hash : list) {
      (hash.kind == HashKind::Script ? script_sources : style_sources).emplace_back(hash.source);
    }
  }
  page.content_security_policy =
      extend_directive(extend_directive(policy, "script-src", script_sources), "style-src", style_sources);
  return page;
}

fw::AssetResolver make_asset_resolver(const AssetTable& table, std::string policy, RandomBytes random) {
  return [&table, policy = std::move(policy),
          random = std::move(random)](const std::string& path) -> std::optional<fw::AssetResponse> {
    // Called from the web engine's request handler: nothing may escape.
    try {
      const auto asset = std::find_if(table.assets.begin(), table.assets.end(),
                                      [&](const EmbeddedAsset& entry) { return entry.key == path; });
      if (asset == table.assets.end()) return std::nullopt;
      std::optional<std::string> bytes = decompress(*asset);
      if (!bytes) return std::nullopt;

      const std::string_view ext = extension(asset->key);
      fw::AssetResponse response;
      response.content_type = content_type(ext);
      // Other types go out as decoded, with no policy set and no random bytes drawn.
      if (ext != "html") {
        response.body = std::move(*bytes);
        return response;
      }
      // Stays empty for a page without an entry, which then gets the global hashes alone.
      std::span<const HashSource> own;
      for (const PageHashes& entry : table.page_hashes) {
        if (entry.key == asset->key) own = entry.hashes;
      }
      std::optional<ServedPage> page = serve_page(*bytes, policy, table.global_hashes, own, random);
      if (!page) return std::nullopt;
      response.body = std::move(page->body);
      response.content_security_policy = std::move(page->content_security_policy);
      return response;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
}

fw::AssetResolver embedded_assets(std::shared_ptr<os::Os> os) {
  // The lambda holds a share of the os object, so the random source lives as long as the resolver.
  return make_asset_resolver(embedded_asset_table(), content_security_policy(),
                             [os = std::move(os)](std::span<std::uint8_t> out) { return os->random_bytes(out).ok(); });
}

}  // namespace qm::config
