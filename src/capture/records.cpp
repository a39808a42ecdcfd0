/*
 * Reads, compares and writes the scope and binding that identify a recording. Both accepted JSON
 * forms end in from_fields, which requires the actor and lets the other three be absent.
 * scope_json writes absent fields as null, which decode_flat_scope reads back as absent, so a
 * scope survives the round trip unchanged.
 */
#include "capture/records.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace qm::capture {

namespace {

// Missing and null both mean absent; anything but a string is refused.
Result<std::optional<std::string>> optional_text(const json::Value& value, std::string_view what) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return make_error(std::string(what) + " must be a string or null");
  return std::optional<std::string>{value.get<std::string>()};
}

// Fields are checked in order and the first fault is returned, so a caller sees one error even
// when several fields are wrong. An empty string passes here; lengths are left to others.
Result<FlatScope> from_fields(const json::Value& actor, const json::Value& organization, const json::Value& project,
                              const json::Value& resource) {
  if (!actor.is_string()) return make_error("actorId must be a string");
  FlatScope scope{actor.get<std::string>(), {}, {}, {}};
  // Pairs each source value with the field it fills. `names` below must keep the same order, or an
  // error would name the wrong field.
  const std::array<std::pair<const json::Value*, std::optional<std::string>*>, 3> rest{{
      {&organization, &scope.organization_id},
      {&project, &scope.project_id},
      {&resource, &scope.resource_id},
  }};
  const std::array<std::string_view, 3> names{"organizationId", "projectId", "resourceId"};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    auto text = optional_text(*rest[i].first, names[i]);
    if (!text) return text.error();
    *rest[i].second = std::move(text.value());
  }
  return scope;
}

}  // namespace

Result<FlatScope> decode_flat_scope(const json::Value& value) {
  if (value.is_object()) {
    if (auto keys = json::check_keys(value, {"actorId", "organizationId", "projectId", "resourceId"}); !keys) {
      return keys.error();
    }
    return from_fields(json::get(value, "actorId"), json::get(value, "organizationId"), json::get(value, "projectId"),
                       json::get(value, "resourceId"));
  }
  if (value.is_array()) {
    // Positions carry the meaning here, so an absent field must be sent as null and not left out.
    if (value.size() != 4) return make_error("scope array must have four elements");
    return from_fields(value[0], value[1], value[2], value[3]);
  }
  return make_error("scope must be an object or an array");
}

bool flat_scope_eq(const FlatScope& a, const FlatScope& b) {
  return a.actor_id == b.actor_id && a.organization_id == b.organization_id && a.project_id == b.project_id &&
         a.resource_id == b.resource_id;
}

// Hashes are compared as text: the same digest in upper and lower case counts as two different
// bindings, although is_sha256_text accepts both.
bool binding_eq(const RecordingBinding& a, const RecordingBinding& b) {
  return a.session_id == b.session_id && a.scope_sha256 == b.scope_sha256 && flat_scope_eq(a.scope, b.scope);
}

bool binding_matches(const std::optional<RecordingBinding>& stored, const RecordingBinding& binding) {
  return stored && binding_eq(*stored, binding);
}

// True for empty text, since all_of finds no bad character; is_sha256_text adds the length that
// rules this out.
bool is_hex_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

bool is_sha256_text(std::string_view text) { return text.size() == 64 && is_hex_text(text); }

json::Value scope_json(const FlatScope& scope) {
  auto text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  return json::Value{{"actorId", scope.actor_id},
                     {"organizationId", text(scope.organization_id)},
                     {"projectId", text(scope.project_id)},
                     {"resourceId", text(scope.resource_id)}};
}

}  // namespace qm::capture
