// The embedded local pages, served from the framework's local asset origin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_table.hpp"
#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::config {

// Fills the buffer with random bytes; false when the source failed.
using RandomBytes = std::function<bool(std::span<std::uint8_t> out)>;

// The compiled-in pages, with nonces from the system's random source (the
// process needs no other generator to show its first page).
fw::AssetResolver embedded_assets(std::shared_ptr<os::Os> os);

// Serves `table` (which must outlive the resolver) under `policy`. Unknown
// paths, corrupt entries and a failing random source answer nullopt.
fw::AssetResolver make_asset_resolver(const AssetTable& table, std::string policy, RandomBytes random);

// An HTML page as sent: placeholders replaced by nonces, and the policy with
// the nonces and hashes that admit its scripts and styles.
struct ServedPage {
  std::string body;
  std::string content_security_policy;
};
std::optional<ServedPage> serve_page(std::string_view text, std::string_view policy,
                                     std::span<const HashSource> global_hashes,
                                     std::span<const HashSource> page_hashes, const RandomBytes& random);

}  // namespace qm::config
