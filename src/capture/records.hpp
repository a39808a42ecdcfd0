// The records that identify a recording everywhere: the account scope and the
// binding that the page, the request bookkeeping and the recording host share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace qm::capture {

struct FlatScope {
  std::string actor_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> project_id;
  std::optional<std::string> resource_id;
};

struct RecordingBinding {
  std::string session_id;  // lower-case UUID, made by allocate
  FlatScope scope;
  std::string scope_sha256;  // 64 hex digits chosen by the page; only its form is checked
};

// An object {actorId, organizationId?, projectId?, resourceId?} or an array of
// exactly four (actor, organization, project, resource), null meaning absent.
// Unknown keys and wrong types are refused. The error is for the caller to word.
Result<FlatScope> decode_flat_scope(const json::Value& value);

// All four fields equal; absent equals only absent (absent is not "").
bool flat_scope_eq(const FlatScope& a, const FlatScope& b);
bool binding_eq(const RecordingBinding& a, const RecordingBinding& b);
// An absent stored binding never matches.
bool binding_matches(const std::optional<RecordingBinding>& stored, const RecordingBinding& binding);

// Hexadecimal digits in either case; 64 of them.
bool is_hex_text(std::string_view text);
bool is_sha256_text(std::string_view text);

// {actorId, organizationId, projectId, resourceId}: all four keys, null for absent.
json::Value scope_json(const FlatScope& scope);

}  // namespace qm::capture
