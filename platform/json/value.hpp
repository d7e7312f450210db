// json::Value: the program's own small JSON document, and the strict reader.
//
// nlohmann's DOM forgets what the record readers must see: it keeps only the
// last of two equal keys, skips a byte-order mark and turns 8.0 into the same
// number kind as 1e3. Value keeps every member of an object in text order
// (duplicates included), tells unsigned integers, negative integers and numbers
// written with a fraction or exponent apart, and is built either by the strict
// text reader `parse` or from an already-parsed nlohmann value (page arguments,
// where the later of two equal keys has already won).
//
// Values are plain data: copyable, movable, no sharing, no locks. Depth is
// bounded by `max_depth`, so recursive readers and destructors stay shallow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace brimvale::json {

// Deepest nesting of arrays and objects that any reader accepts.
inline constexpr std::size_t max_depth = 128;

struct Member;

struct Value {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // an integer literal >= 0 that fits 64 bits: `u`
    signed_integer,    // a negative integer literal that fits 64 bits: `i`
    floating,          // fraction, exponent, or an integer beyond 64 bits: `d`
    string,            // `text`, valid UTF-8
    array,             // `items`
    object,            // `members`, in text order, duplicates kept
  };

  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;

  static Value make_bool(bool b);
  static Value make_unsigned(std::uint64_t v);
  static Value make_signed(std::int64_t v);  // v >= 0 is stored as unsigned
  static Value make_float(double v);
  static Value make_string(std::string s);
  static Value make_array(std::vector<Value> items);
  static Value make_object(std::vector<Member> members);
  static Value make_array();
  static Value make_object();

  bool is_null() const { return kind == Kind::null; }
  bool is_bool() const { return kind == Kind::boolean; }
  bool is_integer() const { return kind == Kind::unsigned_integer || kind == Kind::signed_integer; }
  bool is_number() const { return is_integer() || kind == Kind::floating; }
  bool is_string() const { return kind == Kind::string; }
  bool is_array() const { return kind == Kind::array; }
  bool is_object() const { return kind == Kind::object; }

  // The value of the last member named `key`, or null when there is none or
  // this is not an object (the page-argument rule: the later key wins).
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

// Strict reading of a whole text: exactly one JSON value with nothing around it
// but space, tab, line feed and carriage return. A byte-order mark, comments,
// trailing text, invalid UTF-8 and nesting deeper than `max_depth` fail.
Result<Value> parse(std::string_view text);

// nlohmann's reading of a text (a discarded value when it is not JSON), except
// that an object holding a key twice is replaced by a marker no JSON text can
// give. nlohmann keeps only the last of two equal keys; the marker lets a
// reader downstream refuse the object the way `parse` would: `from_nlohmann`
// fails on it with "duplicate field `key`" (its first repeated key). For call
// texts whose values travel as nlohmann values before they are read.
nlohmann::json parse_marking_duplicates(std::string_view text);

// The key whose repetition `j` marks, when `j` is such a marker; else none.
std::optional<std::string> repeated_key(const nlohmann::json& j);

// The same document from an nlohmann value. Fails when it nests deeper than
// `max_depth`, and on the duplicate marker of `parse_marking_duplicates`.
Result<Value> from_nlohmann(const nlohmann::json& j);
Result<Value> from_nlohmann(const nlohmann::ordered_json& j);

// Back to nlohmann form, keys in member order (a repeated key keeps its last value).
nlohmann::ordered_json to_nlohmann(const Value& v);

// The member `key` of an object, or null (also when `v` is no object).
const nlohmann::json* find_member(const nlohmann::json& v, const char* key);

// How error messages name a value: `null`, boolean `true`, integer `5`,
// floating point `5.0`, string "abc", sequence, map.
std::string describe(const Value& v);

}  // namespace brimvale::json
