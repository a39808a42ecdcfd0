#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include <boost/url.hpp>

namespace qm {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Boost gives 0 for ports that do not fit; read the digits ourselves.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Printable ASCII that RFC 3986 refuses after the host and the WHATWG
// serializer may leave raw there (the space and " < > only in opaque paths
// such as data: ones).
bool left_raw_by_engine(char c) {
  constexpr std::string_view raw = " \"<>[\\]^`{|}";
  return raw.find(c) != std::string_view::npos;
}

bool has_domain_host(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> special = {"http", "https", "ws", "wss", "ftp", "file"};
  for (auto s : special) {
    if (scheme == s) return true;
  }
  return false;
}

// The text made strict: what the engine leaves raw after the authority is
// percent-encoded. `source[i]` is the index in `text` that encoded byte i
// came from (one past the end for the end).
struct Strict {
  std::string text;
  std::vector<std::size_t> source;
};

// The authority, between "scheme://" and the path: `end` is where the path
// starts, after "scheme:" when there is no authority (then begin == end).
struct Authority {
  std::size_t begin;
  std::size_t end;
};

Authority authority_of(std::string_view text) {
  std::size_t rest = text.size();
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    rest = colon + 1;
    if (text.substr(rest, 2) == "//") return {rest + 2, std::min(text.find_first_of("/?#", rest + 2), text.size())};
  }
  return {rest, rest};
}

// `rest` is where the path starts (`authority_of(text).end`).
Strict make_strict(std::string_view text, std::size_t rest) {
  Strict out;
  out.text.reserve(text.size() + 16);
  bool in_fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool encode = false;
    if (i >= rest) {
      const bool lone_percent = c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]));
      encode = lone_percent || (c == '#' && in_fragment) || left_raw_by_engine(c);
      in_fragment = in_fragment || c == '#';
    }
    if (encode) {
      constexpr std::string_view digits = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      out.text += '%';
      out.text += digits[byte >> 4];
      out.text += digits[byte & 15];
      out.source.insert(out.source.end(), 3, i);
    } else {
      out.text += c;
      out.source.push_back(i);
    }
  }
  out.source.push_back(text.size());
  return out;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  try {
    // The engine ends the user info at the last '@' (it writes an '@' inside
    // the user info as %40); Boost ends it at the first. A raw second '@' is
    // no URL the engine wrote, and the two readings give two hosts: refuse it.
    const Authority authority = authority_of(text);
    const std::string_view written = text.substr(authority.begin, authority.end - authority.begin);
    if (std::count(written.begin(), written.end(), '@') > 1) return make_error("Invalid URL user info.");
    const Strict strict = make_strict(text, authority.end);
    auto parsed = boost::urls::parse_uri(boost::urls::string_view(strict.text.data(), strict.text.size()));
    if (!parsed) return make_error("Invalid URL.");
    const boost::urls::url_view& view = *parsed;
    // A part of the strict text, as it was written in `text`.
    const auto as_written = [&](boost::urls::string_view part) {
      if (part.empty()) return std::string();
      const auto begin = static_cast<std::size_t>(part.data() - strict.text.data());
      const std::size_t from = strict.source[begin];
      return std::string(text.substr(from, strict.source[begin + part.size()] - from));
    };

    Url url;
    url.scheme_ = ascii_lower(view.scheme());
    bool lower_host = has_domain_host(url.scheme_);
    switch (view.host_type()) {
      case boost::urls::host_type::none:
        break;
      case boost::urls::host_type::ipv4:
      case boost::urls::host_type::ipv6:
      case boost::urls::host_type::ipvfuture:
        lower_host = true;
        break;
      case boost::urls::host_type::name:
        // Percent-encoding in a host name only serves to disguise it.
        if (view.encoded_host().find('%') != boost::urls::string_view::npos) {
          return make_error("Invalid URL host.");
        }
        break;
      default:
        return make_error("Invalid URL host.");
    }
    url.host_ = lower_host ? ascii_lower(view.encoded_host()) : std::string(view.encoded_host());
    if (view.has_port()) {
      url.port_ = parse_port(view.port());
      if (!url.port_) return make_error("Invalid URL port.");
    }
    url.has_userinfo_ = view.has_userinfo();
    url.path_ = as_written(view.encoded_path());
    url.query_ = as_written(view.encoded_query());
    url.fragment_ = as_written(view.encoded_fragment());

    // The text as given, with the scheme and host read as above; the host
    // lies before any byte that was encoded, so it is where Boost found it.
    url.text_ = url.scheme_;
    if (!url.host_.empty()) {
      const boost::urls::string_view host = view.encoded_host();
      const auto host_at = static_cast<std::size_t>(host.data() - strict.text.data());
      url.text_ += text.substr(url.scheme_.size(), host_at - url.scheme_.size());
      url.text_ += url.host_;
      url.text_ += text.substr(host_at + host.size());
    } else {
      url.text_ += text.substr(url.scheme_.size());
    }
    return url;
  } catch (const std::exception&) {
    return make_error("Invalid URL.");
  }
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

}  // namespace qm
