// The local asset origin: embedded pages are served from here, registered as
// secure and local so that remote pages can neither navigate to it nor frame it.
#pragma once

#include <string>
#include <string_view>

namespace qm::fw {

inline constexpr const char* local_asset_scheme = "quillmar-asset";
inline constexpr const char* local_asset_host = "localhost";
inline constexpr const char* local_asset_origin = "quillmar-asset://localhost";

// True for URLs of the local asset origin (scheme and host compared exactly).
bool is_local_asset_url(std::string_view url);

// "index.html" or "/index.html" -> "quillmar-asset://localhost/index.html".
std::string local_asset_url(std::string_view path);

}  // namespace qm::fw
