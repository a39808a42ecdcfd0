#include "framework/local_asset.hpp"

namespace qm::fw {

bool is_local_asset_url(std::string_view url) {
  const std::string_view origin = local_asset_origin;
  if (url.substr(0, origin.size()) != origin) return false;
  // The origin must end right there: "quillmar-asset://localhost.evil" is not it.
  return url.size() == origin.size() || url[origin.size()] == '/';
}

std::string local_asset_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(local_asset_origin) + "/" + std::string(path);
}

}  // namespace qm::fw
