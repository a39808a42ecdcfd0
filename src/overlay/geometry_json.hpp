// Checks of the page's JSON numbers that the placement and the chat layout
// share: an integer is a JSON integer (1.0 is not 1), read without rounding.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json.hpp"

namespace qm::overlay::geometry {

// The value as an unsigned integer when it is a JSON integer of 0 or more.
inline std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

inline bool is_integer_one(const json::Value& value) { return non_negative_integer(value) == std::uint64_t{1}; }

// A revision: a JSON integer of at least 1.
inline std::optional<std::uint64_t> revision_of(const json::Value& value) {
  auto revision = non_negative_integer(value);
  if (!revision || *revision < 1) return std::nullopt;
  return revision;
}

inline bool is_string_equal(const json::Value& value, const std::string& expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace qm::overlay::geometry
