// Absolute URLs, parsed strictly (RFC 3986 via Boost.URL). Scheme and host are
// lower-cased; everything else stays as written (percent-encoded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm {

class Url {
 public:
  // Refuses relative references, invalid syntax, percent-encoded host names,
  // empty or out-of-range ports.
  static Result<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // Empty when there is no authority; IPv6 hosts keep their brackets.
  const std::string& host() const { return host_; }
  bool has_port() const { return port_.has_value(); }
  std::optional<std::uint16_t> port() const { return port_; }
  // True for any user name, password or even a bare "@".
  bool has_userinfo() const { return has_userinfo_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // scheme "://" host, plus ":" port when a port was given (even the default one).
  std::string origin() const;
  // The whole URL with scheme and host lower-cased.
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
