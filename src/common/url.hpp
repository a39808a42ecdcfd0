// Absolute URLs as the web engine writes them: the WHATWG URL serialization,
// which leaves some characters raw that RFC 3986 refuses (| ^ { } ` \ [ ] in
// the path, query and fragment, a '%' without two hex digits after it, a
// second '#'). Those are percent-encoded before the strict reading (Boost.URL),
// so every check reads the parts the engine means; every caller that reads a
// page's URL reads it here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm {

class Url {
 public:
  // Refuses relative references, invalid syntax before the path (scheme,
  // user info, host, port), a raw '@' in the authority after the first (the
  // engine writes an '@' of the user info as %40, so the host is after the
  // only raw one), percent-encoded host names, empty or out-of-range ports,
  // control characters and non-ASCII bytes anywhere.
  static Result<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // Empty when there is no authority; IPv6 hosts keep their brackets. Lower-
  // cased for the schemes whose hosts are domains (http, https, ws, wss, ftp,
  // file) and for IP literals; any other scheme's host stays as written.
  const std::string& host() const { return host_; }
  bool has_port() const { return port_.has_value(); }
  std::optional<std::uint16_t> port() const { return port_; }
  // True for any user name, password or even a bare "@".
  bool has_userinfo() const { return has_userinfo_; }
  // The path, query (without '?') and fragment (without '#'), as written.
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // scheme "://" host, plus ":" port when a port was given (even the default one).
  std::string origin() const;
  // The text as given, with the scheme and host as above.
  const std::string& str() const { return text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool has_userinfo_ = false;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

}  // namespace qm
