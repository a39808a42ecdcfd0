/*
 * Turns text into JSON values and back, under stricter rules than nlohmann applies by default.
 * Reading checks the raw text first, then lets the parser drive a builder that grows one tree in
 * place and ends the parse at the first refusal; reading a record adds a key check on the finished
 * tree. Writing walks the whole value before serializing it, so a bad string, key or number comes
 * back as an error. Lookup and comparison work on finished values and never change them.
 */
#include "common/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "common/utf8.hpp"

namespace qm::json {
namespace {

// A key as it may appear in an error text: JSON-quoted, cut to a short length.
std::string quote_key(std::string_view key) {
  constexpr std::size_t max_key_bytes = 64;
  std::string cut(key.substr(0, max_key_bytes));
  // The cut can land inside a UTF-8 sequence, so trailing continuation bytes go first and their
  // lead byte after them. A complete last character goes too: 62 ASCII bytes and a two-byte
  // character fill the 64, and 62 remain.
  if (key.size() > max_key_bytes) {
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
  }
  // A key checked by check_keys need not come from the reader, so ill-formed UTF-8 is replaced
  // here; the strict handler would throw.
  std::string quoted = Value(cut).dump(-1, ' ', false, Value::error_handler_t::replace);
  // Inserted before the closing quote, so the dots stand inside the quoted text.
  if (key.size() > max_key_bytes) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

// Builds the value from SAX events and stops at the first strictness failure.
// nlohmann's parser is iterative, so the depth limit here is what bounds the
// work per nesting level.
class StrictBuilder {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string& /*text*/) {
    if (!std::isfinite(v)) return fail("A JSON number is out of range.");
    return put(Value(v));
  }
  // Strings and keys come checked: nlohmann's lexer refuses ill-formed UTF-8
  // and unpaired surrogate escapes.
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t& /*v*/) { return fail("Binary values are not JSON."); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool key(std::string& k) {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [it, inserted] = members.emplace(std::move(k), nullptr);
    // Names the key through the map's own entry, because emplace may have moved from `k` even
    // though it inserted nothing.
    if (!inserted) return fail("Duplicate key " + quote_key(it->first) + " in a JSON object.");
    // The null just inserted holds the place until the next value event overwrites it. Map entries
    // do not move, so the pointer stays good while the member's value is built.
    pending_ = &it->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Value::exception& /*ex*/) {
    // nlohmann's own text quotes the input; keep page text out of errors.
    return fail("Invalid JSON at byte " + std::to_string(position) + ".");
  }

  const std::string& error() const { return error_; }
  // Moves the tree out, so it is for one call, after the parse has succeeded.
  Value take() { return std::move(root_); }

 private:
  bool fail(std::string message) {
    // The first message wins. The false returned below is what makes the parser stop.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a value at the current position and returns where it now lives.
  // Pointers into open containers stay valid: an open array is always the last
  // element of its parent, and nothing is appended to the parent meanwhile.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    // Tested before the container is placed: with a limit of 64, 64 containers may be open and the
    // next one is refused. A limit of 0 still admits a bare scalar.
    if (stack_.size() >= max_depth_) {
      return fail("JSON nesting is deeper than " + std::to_string(max_depth_) + ".");
    }
    // The container goes into its parent first and its final address is pushed, so later events
    // fill it where it lives and closing it needs no copy.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Value root_;
  // The open containers, outermost first; the last one receives the next value. Empty before the
  // root is placed and again once it is closed.
  std::vector<Value*> stack_;
  // The slot made by the latest key. Read only while an object is on top, where a key event comes
  // before each value.
  Value* pending_ = nullptr;
  std::string error_;
};

bool is_integer(const Value& v) { return v.is_number_integer(); }  // signed or unsigned

// Compares by value across nlohmann's two integer kinds: a 5 stored from a signed int equals the
// unsigned 5 the parser makes.
bool integers_equal(const Value& a, const Value& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  // The sign test must come first: -1 converted to unsigned is 18446744073709551615 and would
  // equal that number.
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

// Returns the first failure found, depth first. It recurses once per nesting level, and no depth
// limit applies here.
Result<void> check_writable(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float:
      // dump would write NaN or infinity as null without reporting anything.
      if (!std::isfinite(v.get<double>())) return make_error("A JSON number is not finite.");
      return {};
    case Value::value_t::string:
      if (!is_scalar_utf8(v.get_ref<const std::string&>())) {
        return make_error("A JSON string is not valid UTF-8.");
      }
      return {};
    case Value::value_t::object:
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        if (!is_scalar_utf8(key)) return make_error("A JSON key is not valid UTF-8.");
        if (auto r = check_writable(item); !r) return r;
      }
      return {};
    case Value::value_t::array:
      for (const auto& item : v.get_ref<const Value::array_t&>()) {
        if (auto r = check_writable(item); !r) return r;
      }
      return {};
    // dump would not throw for these: it writes binary as an object of byte numbers and discarded
    // as text that is not JSON.
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return make_error("The value cannot be written as JSON.");
    default:
      return {};
  }
}

}  // namespace

Result<Value> read(std::string_view text, ReadOptions options) {
  // nlohmann skips a byte order mark silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return make_error("Invalid JSON at byte 0.");
  // nlohmann ends the input at a NUL byte, which would let anything after it
  // through; no JSON text holds one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return make_error("Invalid JSON at byte " + std::to_string(nul) + ".");
  }
  try {
    StrictBuilder builder(options.max_depth);
    // False covers both a syntax error and a refusal by one of the builder's handlers; either way
    // the builder holds the message.
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                     Value::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
    if (!ok) {
      return make_error(builder.error().empty() ? "Invalid JSON." : builder.error());
    }
    return builder.take();
  } catch (const std::exception&) {
    return make_error("Invalid JSON.");
  }
}

Result<Value> read_record(std::string_view text, std::initializer_list<std::string_view> allowed,
                          ReadOptions options) {
  auto value = read(text, options);
  if (!value) return value;
  // Only top-level keys are checked; objects nested inside may hold any key.
  if (auto keys = check_keys(value.value(), allowed); !keys) return keys.error();
  return value;
}

Result<void> check_keys(const Value& object, std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) return make_error("Expected a JSON object.");
  // Members come in byte order of their keys, so with unknown keys "b" and "a" the error names
  // "a". Allowed keys that are absent are not reported.
  for (const auto& [key, item] : object.get_ref<const Value::object_t&>()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return make_error("Unknown key " + quote_key(key) + ".");
    }
  }
  return {};
}

bool exact_equal(const Value& a, const Value& b) {
  // Integers are settled first because nlohmann's own == converts between number kinds and takes 1
  // and 1.0 as equal.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object: {
      const auto& x = a.get_ref<const Value::object_t&>();
      const auto& y = b.get_ref<const Value::object_t&>();
      if (x.size() != y.size()) return false;
      // Both maps are sorted by key, so equal objects line up pair by pair; the size test above
      // keeps `j` from running past its end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !exact_equal(i->second, j->second)) return false;
      }
      return true;
    }
    case Value::value_t::array: {
      const auto& x = a.get_ref<const Value::array_t&>();
      const auto& y = b.get_ref<const Value::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!exact_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Value::value_t::number_float:
      // Plain double comparison: 0.0 equals -0.0, and NaN does not equal itself.
      return a.get<double>() == b.get<double>();
    case Value::value_t::discarded:
      return false;
    default:  // null, boolean, string, binary: nlohmann's == is exact for these
      return a == b;
  }
}

const Value& get(const Value& object, std::string_view key) {
  // Static, so the reference returned for a missing key outlives the call. A stored null and a
  // missing key look the same to the caller.
  static const Value null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// The pointer leads into `object`, so it lasts only as long as that string stays in place; null
// when the key is missing or holds another type.
const std::string* get_string(const Value& object, std::string_view key) {
  return get(object, key).get_ptr<const std::string*>();
}

// Nothing is converted: 0, "true" and null all give nullopt.
std::optional<bool> get_bool(const Value& object, std::string_view key) {
  const auto* b = get(object, key).get_ptr<const bool*>();
  return b ? std::optional<bool>(*b) : std::nullopt;
}

Result<std::string> write(const Value& value) {
  // Runs before dump because dump alone would let non-finite numbers and binary values through.
  if (auto r = check_writable(value); !r) return r.error();
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::strict);
  } catch (const std::exception&) {
    return make_error("The value cannot be written as JSON.");
  }
}

}  // namespace qm::json
