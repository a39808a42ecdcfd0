/*
 * Turns the overlay page's JSON argument into a typed OverlayInput, or returns the first error
 * found. The shape and the key names are checked before any value is read, then the two required
 * fields, then the optional ones. Reader treats a missing key and a null alike and reports a wrong
 * type by key. Command names and size limits are not judged here; overlay_command does that
 * afterwards.
 */
#include "overlay/overlay_input.hpp"

#include <limits>

#include "overlay/messages.hpp"

namespace qm::overlay {

namespace {

Error wrong_type(std::string_view key, std::string_view expected) {
  return make_error(messages::wrong_type(key, expected));
}

// Integers only: 1.0 is not the integer 1.
std::optional<std::uint64_t> as_unsigned(const json::Value& value) {
  // Unsigned storage is tried first because a value such as 18446744073709551615 does not fit the
  // signed read below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A signed number is accepted from zero up: 5 is returned as 5, while -1 gives none.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
  return std::nullopt;
}

// Holds a reference, so the JSON object must outlive the Reader and the pointers that present()
// returns.
struct Reader {
  const json::Value& object;

  // Missing or null: absent.
  const json::Value* present(std::string_view key) const {
    const json::Value& value = json::get(object, key);
    return value.is_null() ? nullptr : &value;
  }

  // Has three outcomes: an error for a wrong type, success holding none for an absent key, and
  // success holding the text. Callers must test the Result before the optional inside it.
  Result<std::optional<std::string>> text(std::string_view key) const {
    const json::Value* value = present(key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return wrong_type(key, "a string");
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<std::optional<double>> number(std::string_view key) const {
    const json::Value* value = present(key);
    if (!value) return std::optional<double>();
    if (!value->is_number()) return wrong_type(key, "a number");
    return std::optional<double>(value->get<double>());
  }
};

}  // namespace

Result<OverlayInput> decode_overlay_input(const json::Value& value) {
  if (!value.is_object()) return make_error(messages::expected_object);
  // Refusing unknown keys makes a misspelt optional key an error instead of a silently absent
  // value. A new field must be added to this list as well as read below.
  if (auto keys = json::check_keys(value, {"version", "command", "sessionId", "controllerEpoch", "width", "height",
                                          "requestId", "actorId", "projectId", "optIn"});
      !keys) {
    return keys.error();
  }
  Reader read{value};
  OverlayInput input;

  const json::Value* version = read.present("version");
  if (!version) return make_error(messages::missing_version);
  const auto version_number = as_unsigned(*version);
  // The range is tested before the cast, which would otherwise turn 257 into 1 and let it pass as
  // version 1.
  if (!version_number || *version_number > std::numeric_limits<std::uint8_t>::max()) {
    return wrong_type("version", "an unsigned 8-bit integer");
  }
  input.version = std::uint8_t(*version_number);

  const json::Value* command = read.present("command");
  if (!command) return make_error(messages::missing_command);
  if (!command->is_string()) return wrong_type("command", "a string");
  input.command = command->get<std::string>();

  if (const json::Value* epoch = read.present("controllerEpoch")) {
    input.controller_epoch = as_unsigned(*epoch);
    // The key is known to be present here, so none means a wrong type, such as -1, 1.5 or "7".
    if (!input.controller_epoch) return wrong_type("controllerEpoch", "an unsigned 64-bit integer");
  }
  if (const json::Value* opt_in = read.present("optIn")) {
    if (!opt_in->is_boolean()) return wrong_type("optIn", "a boolean");
    input.opt_in = opt_in->get<bool>();
  }

  // Pairs a JSON key with the member it fills, so the four text fields share one loop and one
  // error path.
  struct TextField {
    const char* key;
    std::optional<std::string> OverlayInput::*field;
  };
  for (const TextField& f : {TextField{"sessionId", &OverlayInput::session_id},
                             TextField{"requestId", &OverlayInput::request_id},
                             TextField{"actorId", &OverlayInput::actor_id},
                             TextField{"projectId", &OverlayInput::project_id}}) {
    auto text = read.text(f.key);
    if (!text) return text.error();
    input.*f.field = std::move(text).value();
  }
  for (auto [key, field] : {std::pair{"width", &OverlayInput::width}, std::pair{"height", &OverlayInput::height}}) {
    auto number = read.number(key);
    if (!number) return number.error();
    // An absent key leaves the member empty; whether a size is required depends on the command.
    input.*field = number.value();
  }
  return input;
}

}  // namespace qm::overlay
