// JSON: nlohmann/json is the value type; this module adds the strict reader,
// type-exact equality, safe access and the canonical writer.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qm::json {

using Value = nlohmann::json;

struct ReadOptions {
  std::size_t max_depth = 64;  // deeper nesting is refused
};

// Refuses invalid UTF-8, lone surrogates, duplicate keys in any object, nesting
// beyond max_depth and trailing data. Never throws.
Result<Value> read(std::string_view text, ReadOptions options = {});

// A decoded record: `read`, then the top level must be an object whose keys are
// all among `allowed`.
Result<Value> read_record(std::string_view text, std::initializer_list<std::string_view> allowed,
                          ReadOptions options = {});

// An error naming the first key of `object` not among `allowed`; an error when
// `object` is not an object.
Result<void> check_keys(const Value& object, std::initializer_list<std::string_view> allowed);

// Type-exact: 1 and 1.0 differ; objects compare by keys and exact values.
bool exact_equal(const Value& a, const Value& b);

// `object[key]`, or null when `object` is not an object or lacks the key.
const Value& get(const Value& object, std::string_view key);
// Typed reads that never throw: nullopt-like defaults when the type differs.
const std::string* get_string(const Value& object, std::string_view key);
std::optional<bool> get_bool(const Value& object, std::string_view key);

// Compact, keys in ascending byte order, non-ASCII as UTF-8, integers and floats
// kept apart. Never throws: invalid UTF-8 in a string is an error.
Result<std::string> write(const Value& value);

}  // namespace qm::json
