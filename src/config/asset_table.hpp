// The compiled-in local pages: compressed bytes and the script hashes their
// content security policy needs. The table is generated at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qm::config {

// Each occurrence in a served HTML page becomes a fresh nonce of its own.
inline constexpr std::string_view script_nonce_placeholder = "__QUILLMAR_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__QUILLMAR_STYLE_NONCE__";

enum class HashKind { Script, Style };

struct HashSource {
  HashKind kind;
  std::string_view source;  // "'sha256-<44 base64 characters>'", quotes included
};

struct EmbeddedAsset {
  std::string_view key;         // the request path, "/index.html"
  std::string_view compressed;  // Brotli
  std::size_t decoded_size;
};

struct PageHashes {
  std::string_view key;  // an HTML page of `AssetTable::assets`
  std::span<const HashSource> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const HashSource> global_hashes;  // apply to every HTML page
  std::span<const PageHashes> page_hashes;    // one entry per HTML page, maybe empty
};

// The pages of dist/, as the build embedded them.
const AssetTable& embedded_asset_table();

}  // namespace qm::config
