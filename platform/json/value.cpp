/*
 * Builds the program's own JSON `Value` and converts it to and from nlohmann values. Each factory
 * sets one kind and its one payload field. `parse` feeds nlohmann's SAX reader into a `Builder`,
 * which keeps a stack of open containers and a stack of pending keys. `parse_marking_duplicates`
 * uses nlohmann's DOM parser with a callback that tracks the keys of each open object and swaps an
 * object holding a repeated key for a binary marker. `convert` turns that marker into a
 * duplicate-field failure, `to_nlohmann` goes back, and `describe` names a value for error
 * messages.
 */
#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json/record.hpp"

namespace brimvale::json {

// Delegates to the vector overload with an empty vector.
Value Value::make_array() { return make_array(std::vector<Value>{}); }
Value Value::make_object() { return make_object(std::vector<Member>{}); }

// Every factory starts from a default `Value` (kind null, every field zero or empty) and sets only
// the kind and its own field; the other fields keep their defaults.
Value Value::make_bool(bool b) {
  Value v;
  v.kind = Kind::boolean;
  v.boolean = b;
  return v;
}

Value Value::make_unsigned(std::uint64_t n) {
  Value v;
  v.kind = Kind::unsigned_integer;
  v.u = n;
  return v;
}

Value Value::make_signed(std::int64_t n) {
  // Zero and positive numbers become `unsigned_integer`, so `signed_integer` only ever holds
  // negatives: make_signed(5) gives u = 5, while make_signed(-5) gives i = -5.
  if (n >= 0) return make_unsigned(static_cast<std::uint64_t>(n));
  Value v;
  v.kind = Kind::signed_integer;
  v.i = n;
  return v;
}

Value Value::make_float(double x) {
  Value v;
  v.kind = Kind::floating;
  v.d = x;
  return v;
}

Value Value::make_string(std::string s) {
  Value v;
  v.kind = Kind::string;
  v.text = std::move(s);
  return v;
}

Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::array;
  v.items = std::move(items);
  return v;
}

Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::object;
  v.members = std::move(members);
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  // The scan runs from the back, so the last member wins: for {"a":1,"a":2}, find("a") gives 2.
  // The search is linear in the member count.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

namespace {

// The marker of an object that held `key` twice: a binary value (no JSON text
// gives one) of its own subtype, holding the key's bytes.
constexpr std::uint64_t kDuplicateSubtype = 0xD0;

// A template, so `convert` can use it on both json and ordered_json; a binary value with no
// subtype, or with another subtype, is no marker.
template <class J>
std::optional<std::string> duplicate_marker_key(const J& j) {
  if (!j.is_binary()) return std::nullopt;
  const auto& bin = j.get_binary();
  if (!bin.has_subtype() || bin.subtype() != kDuplicateSubtype) return std::nullopt;
  return std::string(bin.begin(), bin.end());
}

}  // namespace

std::optional<std::string> repeated_key(const nlohmann::json& j) { return duplicate_marker_key(j); }

// On a non-object `v` the answer is null rather than an nlohmann error.
const nlohmann::json* find_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Each open object gets a `Frame` on the `open` stack, so a nested object has its own key set. The
// same key in a parent and in a child is not a repeat.
nlohmann::json parse_marking_duplicates(std::string_view text) {
  struct Frame {
    std::unordered_set<std::string> keys;
    std::optional<std::string> repeated;
  };
  std::vector<Frame> open;
  using Event = nlohmann::json::parse_event_t;
  auto mark = [&open](int, Event ev, nlohmann::json& parsed) {
    switch (ev) {
      case Event::object_start:
        open.emplace_back();
        break;
      case Event::key: {
        Frame& f = open.back();
        const auto& key = parsed.get_ref<const std::string&>();
        // Only the first repeated key is kept: {"a":1,"b":2,"a":3,"b":4} records "a".
        if (!f.keys.insert(key).second && !f.repeated) f.repeated = key;
        break;
      }
      case Event::object_end: {
        // Moved out before the pop, which would otherwise destroy it.
        std::optional<std::string> repeated = std::move(open.back().repeated);
        open.pop_back();
        if (repeated) {
          // Assigning to `parsed` at object_end replaces the finished object in its parent, so a
          // marker sits wherever the object was, at any depth.
          parsed = nlohmann::json::binary(std::vector<std::uint8_t>(repeated->begin(), repeated->end()),
                                          kDuplicateSubtype);
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps every value; nothing is filtered out.
    return true;
  };
  // With exceptions off, text that is not JSON gives a discarded value, which `convert` turns into
  // null.
  return nlohmann::json::parse(text, mark, /*allow_exceptions=*/false);
}

namespace {

// Shared by `Builder` and `convert`, so both readers fail with the same text at the same depth.
std::string depth_message() { return "recursion limit exceeded"; }

// Builds a Value from nlohmann's SAX events. Open containers wait on a stack
// and are moved into their parent when they close.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(Value{}); }
  bool boolean(bool b) { return add(Value::make_bool(b)); }
  bool number_integer(number_integer_t n) { return add(Value::make_signed(n)); }
  bool number_unsigned(number_unsigned_t n) { return add(Value::make_unsigned(n)); }
  // The number's original spelling is ignored; only the double is kept.
  bool number_float(number_float_t x, const string_t&) { return add(Value::make_float(x)); }
  bool string(string_t& s) { return add(Value::make_string(std::move(s))); }
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::make_object()); }
  // Keys of enclosing objects wait lower on the stack. For {"a":{"b":1}}, keys_ is ["a","b"] when
  // 1 arrives, so 1 takes "b", and closing the inner object takes "a".
  bool key(string_t& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::make_array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
      std::string_view what = ex.what();
      if (auto pos = what.find("] "); pos != std::string_view::npos && what.starts_with("[json."))
        what.remove_prefix(pos + 2);
      error_ = std::string(what);
    }
    // Returning false stops the parse.
    return false;
  }

  const std::string& error() const { return error_; }
  // Moves the root out, so it is meant to be called once, after a successful parse.
  Value take() { return std::move(root_); }

 private:
  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool open(Value v) {
    // With 128 containers already open, the 129th opening fails, matching the depth rule in
    // `convert`.
    if (stack_.size() >= max_depth) return fail_with(depth_message());
    stack_.push_back(std::move(v));
    return true;
  }

  // The finished container is added to the container now on top, or it becomes the root.
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v));
  }

  // An empty stack means this value is the whole document. Otherwise, for an object, the value
  // takes the most recent pending key, relying on a key event coming before each member's value.
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (top.kind == Value::Kind::array) {
      top.items.push_back(std::move(v));
    } else {
      top.members.push_back(Member{std::move(keys_.back()), std::move(v)});
      keys_.pop_back();
    }
    return true;
  }

  // Open containers, innermost last.
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value root_;
  // Stays empty until something fails.
  std::string error_;
};

// `depth` counts the containers above `j`; the root is at depth 0.
template <class J>
Result<Value> convert(const J& j, std::size_t depth) {
  using T = nlohmann::detail::value_t;
  switch (j.type()) {
    case T::null:
    // `discarded` (from a failed non-throwing parse) reads as null.
    case T::discarded:
      return Value{};
    case T::boolean:
      return Value::make_bool(j.template get<bool>());
    case T::number_integer:
      // Goes through `make_signed`, so a non-negative signed value ends up as `unsigned_integer`,
      // as it does in `parse`.
      return Value::make_signed(j.template get<std::int64_t>());
    case T::number_unsigned:
      return Value::make_unsigned(j.template get<std::uint64_t>());
    case T::number_float:
      return Value::make_float(j.template get<double>());
    case T::string:
      return Value::make_string(j.template get_ref<const std::string&>());
    case T::binary:
      // The duplicate marker from `parse_marking_duplicates` fails with that key; any other binary
      // value fails as non-JSON.
      if (auto key = duplicate_marker_key(j)) return fail(duplicate_field(*key));
      return fail("binary values are not JSON");
    case T::array:
    case T::object: {
      // At depth 128 a container fails, so 128 nested levels (depths 0 to 127) pass, the same as
      // `Builder::open`.
      if (depth >= max_depth) return fail(depth_message());
      Value out = j.is_array() ? Value::make_array() : Value::make_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto child = convert(*it, depth + 1);
        // The first failing child's error is passed up unchanged.
        if (!child) return child;
        if (j.is_array()) {
          out.items.push_back(std::move(*child));
        } else {
          // Members follow the source's iteration order: key order for nlohmann::json, insertion
          // order for ordered_json.
          out.members.push_back(Member{it.key(), std::move(*child)});
        }
      }
      return out;
    }
  }
  return Value{};
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a data file holding one is refused.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark is not allowed");
  // nlohmann's lexer takes a NUL byte for the end of the input, so a value
  // followed by NUL and garbage would read as whole. No JSON text holds a raw
  // NUL (inside a string it must be escaped), so one anywhere fails the read.
  if (auto at = text.find('\0'); at != std::string_view::npos) {
    // The offset is the first NUL's byte index: "1\0x" reports offset 1.
    return fail(fmt::format("NUL byte at offset {} is not allowed", at));
  }
  Builder b;
  bool ok = false;
  try {
    // With strict set, anything after the value other than whitespace fails; comments are errors.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    // Any exception that escapes the parser becomes a failure carrying its text.
    return fail(ex.what());
  }
  // A failure with no recorded message falls back to "invalid JSON".
  if (!ok) return fail(b.error().empty() ? std::string("invalid JSON") : b.error());
  return b.take();
}

Result<Value> from_nlohmann(const nlohmann::json& j) { return convert(j, 0); }
Result<Value> from_nlohmann(const nlohmann::ordered_json& j) { return convert(j, 0); }

nlohmann::ordered_json to_nlohmann(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return v.boolean;
    case Value::Kind::unsigned_integer:
      return v.u;
    case Value::Kind::signed_integer:
      return v.i;
    case Value::Kind::floating:
      return v.d;
    case Value::Kind::string:
      return v.text;
    case Value::Kind::array: {
      auto out = nlohmann::ordered_json::array();
      for (const Value& item : v.items) out.push_back(to_nlohmann(item));
      return out;
    }
    case Value::Kind::object: {
      auto out = nlohmann::ordered_json::object();
      // For a repeated key, the later assignment overwrites the earlier value.
      for (const Member& m : v.members) out[m.key] = to_nlohmann(m.value);
      return out;
    }
  }
  return nullptr;
}

namespace {

// A string as a debugging view shows it: quoted, with quotes, backslashes and
// control characters escaped; other characters as they are.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      // Scalars show their value in backticks; arrays and objects are named only, without
      // contents.
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer:
      return fmt::format("integer `{}`", v.u);
    case Value::Kind::signed_integer:
      return fmt::format("integer `{}`", v.i);
    case Value::Kind::floating:
      // nlohmann's shortest form, which always shows a point or an exponent.
      return fmt::format("floating point `{}`", nlohmann::json(v.d).dump());
    case Value::Kind::string:
      return "string " + debug_quoted(v.text);
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace brimvale::json
