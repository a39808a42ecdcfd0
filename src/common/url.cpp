#include "common/url.hpp"

#include <exception>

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

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  try {
    auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
    if (!parsed) return make_error("Invalid URL.");
    const boost::urls::url_view& view = *parsed;

    Url url;
    url.scheme_ = ascii_lower(view.scheme());
    switch (view.host_type()) {
      case boost::urls::host_type::none:
      case boost::urls::host_type::ipv4:
      case boost::urls::host_type::ipv6:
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
    url.host_ = ascii_lower(view.encoded_host());
    if (view.has_port()) {
      url.port_ = parse_port(view.port());
      if (!url.port_) return make_error("Invalid URL port.");
    }
    url.has_userinfo_ = view.has_userinfo();
    url.path_ = view.encoded_path();
    url.query_ = view.encoded_query();
    url.fragment_ = view.encoded_fragment();

    boost::urls::url normalized(view);
    normalized.set_scheme(url.scheme_);
    if (view.has_authority()) normalized.set_encoded_host(url.host_);
    url.text_ = normalized.buffer();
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
