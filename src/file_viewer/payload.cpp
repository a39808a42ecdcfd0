/*
 * Turns the JSON argument of a file request into a Payload and, as a separate step, judges its
 * contents. Both accepted forms, array and object, are first reduced to seven pointers in one
 * fixed key order, so a single routine reads the values and the first bad one in that order gives
 * the error. Shape and type errors come back as argument errors with a detail text, while the
 * content rules give only true or false. The name rule decodes UTF-8 itself, so it tests code
 * points and not raw bytes.
 */
#include "file_viewer/payload.hpp"

#include <array>
#include <optional>

namespace qm::file_viewer {
namespace {

// This order is also the array form's order and the index order in read_values; change them
// together.
constexpr std::array<const char*, 7> known_keys = {"contract", "version",  "requestId", "action",
                                                   "name",     "mimeType", "base64"};

Error argument_error(const std::string& detail) {
  return make_error("invalid args `payload` for command `tarn_file_viewer_perform`: " + detail);
}

Error field_type_error(const char* key, const char* expected) {
  return argument_error(std::string("invalid type for field `") + key + "` of struct Payload: expected " + expected);
}

std::optional<Error> read_string(const nlohmann::json& value, const char* key, std::string& out) {
  if (!value.is_string()) return field_type_error(key, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

// The range is tested before the narrowing cast: 257 would otherwise wrap to 1 and pass as the
// contract version. A float such as 1.0 is refused.
std::optional<Error> read_version(const nlohmann::json& value, std::uint8_t& out) {
  // Parsed non-negative integers are unsigned; integers built in code may be signed.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= 255
                            : value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                                  value.get<std::int64_t>() <= 255;
  if (!in_range) return field_type_error("version", "an integer from 0 to 255");
  out = static_cast<std::uint8_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

// The seven values in key order, whichever form the page used.
Result<Payload> read_values(const std::array<const nlohmann::json*, 7>& v) {
  Payload p;
  if (auto e = read_string(*v[0], known_keys[0], p.contract)) return *e;
  if (auto e = read_version(*v[1], p.version)) return *e;
  if (auto e = read_string(*v[2], known_keys[2], p.request_id)) return *e;
  if (auto e = read_string(*v[3], known_keys[3], p.action)) return *e;
  if (auto e = read_string(*v[4], known_keys[4], p.name)) return *e;
  if (auto e = read_string(*v[5], known_keys[5], p.mime_type)) return *e;
  if (auto e = read_string(*v[6], known_keys[6], p.base64)) return *e;
  return p;
}

// Needs i < text.size(), and moves i past the sequence only on success. Bytes C3 A9 give 3, then
// (3 << 6) | 0x29 = U+00E9.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 AF would decode to 0x2F, a second spelling of '/'.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  i += length;
  return value;
}

}  // namespace

Result<Payload> read_payload(const nlohmann::json& value) {
  std::array<const nlohmann::json*, 7> values{};
  if (value.is_array()) {
    if (value.size() != known_keys.size()) {
      return argument_error("invalid length " + std::to_string(value.size()) +
                            ", expected struct Payload with 7 elements");
    }
    for (std::size_t i = 0; i < known_keys.size(); ++i) values[i] = &value[i];
    return read_values(values);
  }
  if (!value.is_object()) {
    return argument_error(std::string("invalid type: ") + value.type_name() + ", expected struct Payload");
  }
  // Unknown keys are looked for first, so an object with one unknown and one missing key reports
  // the unknown one.
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (const char* name : known_keys) known = known || key == name;
    if (!known) return argument_error("unknown field `" + key + "` of struct Payload");
  }
  for (std::size_t i = 0; i < known_keys.size(); ++i) {
    auto it = value.find(known_keys[i]);
    if (it == value.end())
      return argument_error(std::string("missing field `") + known_keys[i] + "` of struct Payload");
    values[i] = &*it;
  }
  return read_values(values);
}

// Lengths count bytes, not characters. The base64 text is only measured here: its longest accepted
// form can decode to two bytes over max_decoded_bytes, so the size is tested again after decoding.
bool follows_payload_rules(const Payload& p) {
  return p.contract == contract_text && p.version == contract_version && is_uuid_text(p.request_id) &&
         (p.action == "preview" || p.action == "download") && !p.name.empty() && p.name.size() <= max_name_bytes &&
         p.name != "." && p.name != ".." && !has_forbidden_name_char(p.name) &&
         p.mime_type.size() <= max_mime_type_bytes && !p.base64.empty() && p.base64.size() <= max_base64_chars;
}

// An empty name yields false, so the caller tests for that itself.
bool has_forbidden_name_char(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto c = next_code_point(name, i);
    if (!c) return true;
    if (*c <= 0x1F || *c == '/' || *c == '\\' || *c == ':' || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace qm::file_viewer
