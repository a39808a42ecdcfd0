#include "common/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "common/utf8.hpp"

namespace qm::json {
namespace {

// A key as it may appear in an error text: JSON-quoted, cut to a short length.
std::string quote_key(std::string_view key) {
  constexpr std::size_t kMax = 64;
  std::string cut(key.substr(0, kMax));
  if (key.size() > kMax) {
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
  }
  std::string quoted = Value(cut).dump(-1, ' ', false, Value::error_handler_t::replace);
  if (key.size() > kMax) quoted.insert(quoted.size() - 1, "...");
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
  // and unpaired surrogate escapes, and FastReader checks its own.
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t& /*v*/) { return fail("Binary values are not JSON."); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool key(std::string& k) {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [it, inserted] = members.emplace(std::move(k), nullptr);
    if (!inserted) return fail("Duplicate key " + quote_key(it->first) + " in a JSON object.");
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
  Value take() { return std::move(root_); }

 private:
  bool fail(std::string message) {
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
    if (stack_.size() >= max_depth_) {
      return fail("JSON nesting is deeper than " + std::to_string(max_depth_) + ".");
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  Value* pending_ = nullptr;
  std::string error_;
};

// Eight bytes at a time: the words of a text that hold a byte worth a look.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint64_t has_zero_byte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// A quote, a backslash or a control character: bytes that a string's text
// cannot carry as they are.
std::uint64_t has_special_byte(std::uint64_t word) {
  return ((word - kOnes * 0x20) & ~word & kHighs) | has_zero_byte(word ^ (kOnes * '"')) |
         has_zero_byte(word ^ (kOnes * '\\'));
}

bool is_special_byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The common shape of JSON, read straight into the builder: strings without
// escapes, integers that fit 64 bits, numbers that std::from_chars reads
// exactly, shallow nesting. On anything else it gives up and nlohmann's
// parser reads the text anew, so the two accept the same texts, build the
// same values and give the same errors. (Both round floats correctly, so
// they agree on every number they both read.)
class FastReader {
 public:
  FastReader(std::string_view text, StrictBuilder& builder)
      : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

  // True when the whole text is one value and the builder holds it.
  bool run() {
    enum class Next { Value, Key, AfterValue };
    Next next = Next::Value;
    skip_space();
    for (;;) {
      if (next == Next::Key) {
        std::string key;
        if (!read_string(key) || !builder_.key(key)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        next = Next::Value;
        continue;
      }
      if (next == Next::AfterValue) {
        skip_space();
        if (depth_ == 0) return p_ == end_;
        if (p_ == end_) return false;
        const char c = *p_++;
        const bool in_object = open_[depth_ - 1] == '{';
        if (c == ',') {
          skip_space();
          next = in_object ? Next::Key : Next::Value;
        } else if (c == (in_object ? '}' : ']')) {
          --depth_;
          if (!(in_object ? builder_.end_object() : builder_.end_array())) return false;
        } else {
          return false;
        }
        continue;
      }
      if (p_ == end_) return false;
      next = Next::AfterValue;
      switch (*p_) {
        case '{':
        case '[': {
          const char kind = *p_++;
          if (depth_ == open_.size()) return false;
          if (!(kind == '{' ? builder_.start_object(std::size_t(-1)) : builder_.start_array(std::size_t(-1)))) {
            return false;
          }
          open_[depth_++] = kind;
          skip_space();
          const char close = kind == '{' ? '}' : ']';
          if (p_ != end_ && *p_ == close) {
            ++p_;
            --depth_;
            if (!(kind == '{' ? builder_.end_object() : builder_.end_array())) return false;
          } else {
            next = kind == '{' ? Next::Key : Next::Value;
          }
          break;
        }
        case '"': {
          std::string text;
          if (!read_string(text) || !builder_.string(text)) return false;
          break;
        }
        case 't':
          if (!literal("true") || !builder_.boolean(true)) return false;
          break;
        case 'f':
          if (!literal("false") || !builder_.boolean(false)) return false;
          break;
        case 'n':
          if (!literal("null") || !builder_.null()) return false;
          break;
        default:
          if (!read_number()) return false;
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // At the opening quote; a string with an escape is left to nlohmann.
  bool read_string(std::string& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* const start = ++p_;
    bool ascii = true;
    for (;;) {
      while (end_ - p_ >= 8) {
        const std::uint64_t word = load_word(p_);
        if (has_special_byte(word) | (word & kHighs)) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (is_special_byte(c)) return false;
      ascii = ascii && c < 0x80;
      ++p_;
    }
    const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!ascii && !is_scalar_utf8(raw)) return false;
    out.assign(raw);
    return true;
  }

  bool is_digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }

  bool digits() {
    if (!is_digit()) return false;
    while (is_digit()) ++p_;
    return true;
  }

  bool read_number() {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      whole = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      whole = false;
    }
    if (!whole) {
      double value = 0;
      const auto [stop, failure] = std::from_chars(start, p_, value);
      if (failure != std::errc{} || stop != p_ || !std::isfinite(value)) return false;
      static const std::string no_text;
      return builder_.number_float(value, no_text);
    }
    std::uint64_t magnitude = 0;
    for (const char* d = start + (negative ? 1 : 0); d != p_; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    if (!negative) return builder_.number_unsigned(magnitude);
    if (magnitude > std::uint64_t{1} << 63) return false;
    return builder_.number_integer(static_cast<std::int64_t>(0 - magnitude));  // two's complement
  }

  const char* p_;
  const char* const end_;
  StrictBuilder& builder_;
  std::array<char, 64> open_{};  // '{' or '[' per open container
  std::size_t depth_ = 0;
};

// Appends a string's JSON text as nlohmann writes it (ensure_ascii off):
// quote, backslash and control characters escaped, \u00XX in lower case,
// every other byte as it is.
bool write_string(std::string& out, const std::string& s) {
  // ASCII bytes stand alone, so the check may begin at the first other byte.
  std::size_t ascii = 0;
  while (s.size() - ascii >= 8 && (load_word(s.data() + ascii) & kHighs) == 0) ascii += 8;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  if (ascii < s.size() && !is_scalar_utf8(std::string_view(s).substr(ascii))) return false;

  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  out.push_back('"');
  for (;;) {
    while (end - p >= 8 && !has_special_byte(load_word(p))) p += 8;
    while (p != end && !is_special_byte(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    run = p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        constexpr char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.push_back('"');
  return true;
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// The canonical text in one pass, refusing what JSON cannot carry at the
// first such value in document order.
Result<void> write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      return {};
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case Value::value_t::number_integer:
      write_integer(out, v.get<std::int64_t>());
      return {};
    case Value::value_t::number_unsigned:
      write_integer(out, v.get<std::uint64_t>());
      return {};
    case Value::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return make_error("A JSON number is not finite.");
      out += v.dump();  // nlohmann's shortest form, which keeps a ".0"
      return {};
    case Value::value_t::string:
      if (!write_string(out, v.get_ref<const std::string&>())) return make_error("A JSON string is not valid UTF-8.");
      return {};
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_string(out, key)) return make_error("A JSON key is not valid UTF-8.");
        out.push_back(':');
        if (auto r = write_value(out, item); !r) return r;
      }
      out.push_back('}');
      return {};
    }
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = write_value(out, item); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return make_error("The value cannot be written as JSON.");
}

bool is_integer(const Value& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const Value& a, const Value& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

Result<Value> read(std::string_view text, ReadOptions options) {
  // nlohmann skips a byte order mark silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return make_error("Invalid JSON at byte 0.");
  try {
    {
      StrictBuilder fast(options.max_depth);
      if (FastReader(text, fast).run()) return fast.take();
    }
    StrictBuilder builder(options.max_depth);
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
  if (auto keys = check_keys(value.value(), allowed); !keys) return keys.error();
  return value;
}

Result<void> check_keys(const Value& object, std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) return make_error("Expected a JSON object.");
  for (const auto& [key, item] : object.get_ref<const Value::object_t&>()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return make_error("Unknown key " + quote_key(key) + ".");
    }
  }
  return {};
}

bool exact_equal(const Value& a, const Value& b) {
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object: {
      const auto& x = a.get_ref<const Value::object_t&>();
      const auto& y = b.get_ref<const Value::object_t&>();
      if (x.size() != y.size()) return false;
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
      return a.get<double>() == b.get<double>();
    case Value::value_t::discarded:
      return false;
    default:  // null, boolean, string, binary: nlohmann's == is exact for these
      return a == b;
  }
}

const Value& get(const Value& object, std::string_view key) {
  static const Value null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

const std::string* get_string(const Value& object, std::string_view key) {
  return get(object, key).get_ptr<const std::string*>();
}

std::optional<bool> get_bool(const Value& object, std::string_view key) {
  const auto* b = get(object, key).get_ptr<const bool*>();
  return b ? std::optional<bool>(*b) : std::nullopt;
}

Result<std::string> write(const Value& value) {
  try {
    std::string out;
    if (auto r = write_value(out, value); !r) return r.error();
    return out;
  } catch (const std::exception&) {
    return make_error("The value cannot be written as JSON.");
  }
}

}  // namespace qm::json
