// The resolved access table of the command bridge: which window, on which kind
// of page, may call which command. Checked before any handler runs.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qm::fw {

struct AccessEntry {
  enum class Kind { Local, Remote };
  std::string window;  // a plain window label
  Kind kind = Kind::Local;
  // Remote only: "https://" + host + "/*" — https pages of exactly that host,
  // any path, without user info (see common/page_origin.hpp).
  std::string url_pattern;

  bool operator==(const AccessEntry&) const = default;
};

struct AccessTable {
  // Program commands by their names, service commands as "plugin:<service>|<command>".
  std::map<std::string, std::vector<AccessEntry>> allowed;
  std::set<std::string> denied;

  bool operator==(const AccessTable&) const = default;
};

// True when one entry of `command` matches the window and the page's URL.
bool admits(const AccessTable& table, const std::string& command, const std::string& window_label,
            const std::string& page_url);

// Whether `url` matches a remote pattern of the form "https://<host>/*".
bool matches_remote_pattern(const std::string& pattern, const std::string& url);

}  // namespace qm::fw
