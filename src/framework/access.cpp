/*
 * Decides whether a window showing a given page may call a command. Anything not listed is
 * refused, and one matching entry is enough to admit.
 */
#include "framework/access.hpp"

#include "common/page_origin.hpp"
#include "framework/local_asset.hpp"

namespace qm::fw {

bool matches_remote_pattern(const std::string& pattern, const std::string& url) {
  // Only the one pattern form the table uses: a fixed https host, any path.
  const std::string prefix = "https://";
  const std::string suffix = "/*";
  // The host must have at least one character: prefix and suffix alone are 8 + 2 = 10 characters,
  // and that length is refused.
  if (pattern.size() <= prefix.size() + suffix.size() || pattern.compare(0, prefix.size(), prefix) != 0 ||
      pattern.compare(pattern.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string host = pattern.substr(prefix.size(), pattern.size() - prefix.size() - suffix.size());
  return is_https_page_of(url, host);
}

bool admits(const AccessTable& table, const std::string& command, const std::string& window_label,
            const std::string& page_url) {
  // Denial comes first, so a command in both sets stays refused.
  if (table.denied.contains(command)) return false;
  auto it = table.allowed.find(command);
  if (it == table.allowed.end()) return false;
  const bool local = is_local_asset_url(page_url);
  for (const auto& entry : it->second) {
    if (entry.window != window_label) continue;
    // A local entry looks only at the kind of page; its url_pattern is ignored.
    if (entry.kind == AccessEntry::Kind::Local ? local : matches_remote_pattern(entry.url_pattern, page_url)) {
      return true;
    }
  }
  return false;
}

}  // namespace qm::fw
