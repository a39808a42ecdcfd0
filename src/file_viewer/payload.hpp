// The request record a page hands over with tarn_file_viewer_perform, its
// argument reader and the rules the command applies to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/uuid.hpp"

namespace qm::file_viewer {

inline constexpr const char* contract_text = "qx-native-file-viewer-v1";
inline constexpr int contract_version = 1;
inline constexpr std::size_t max_decoded_bytes = 64u << 20;
// The base64 length of the largest file: 4 * ceil(max_decoded_bytes / 3).
inline constexpr std::size_t max_base64_chars = 4 * ((max_decoded_bytes + 2) / 3);
inline constexpr std::size_t max_name_bytes = 512;
inline constexpr std::size_t max_mime_type_bytes = 160;

struct Payload {
  std::string contract;
  std::uint8_t version = 0;
  std::string request_id;
  std::string action;
  std::string name;
  std::string mime_type;  // checked for its length only
  std::string base64;
};

// The argument reader: an object with exactly the seven keys, or an array of
// the seven values in order (contract, version, requestId, action, name,
// mimeType, base64); strings, and version an integer from 0 to 255. The
// error names "struct Payload". Repeated keys never get this far: the bridge's
// strict JSON reader refuses them.
Result<Payload> read_payload(const nlohmann::json& value);

// The command's rules, in their order; false: "The original file is unavailable.".
bool follows_payload_rules(const Payload& payload);

// True for U+0000-U+001F, '/', '\', ':', U+007F-U+009F, and for text that is
// not valid UTF-8.
bool has_forbidden_name_char(std::string_view name);

}  // namespace qm::file_viewer
