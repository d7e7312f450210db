// Args: reads one command call's arguments by key and type.
//
// The page sends one JSON value per call (always an object; a non-object counts
// as having no keys). Each reader returns the value or the reason it could not
// be read. Values are read by the same codecs as the record tables
// (platform/json/record.hpp), so the reasons are the JSON reader's words
// ("invalid type: string \"2\", expected u64"), and a record argument is read
// by its own table (`get<Record>`), and a whole call by a record table of its
// own (`record<R>`: each field one key). A missing key gives "command X missing
// required key Y". Every reason comes wrapped in the argument error that names
// the key and the command. A call whose object held one key twice (the marker
// of json::parse_marking_duplicates) has none to read: every reader fails with
// the argument error of the repeated key, "duplicate field `Y`".
//
// Used on whichever thread runs the command; holds a reference to the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

namespace args_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace args_detail

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args), repeated_(json::repeated_key(args)) {}

  // The value under `key` read by Codec<T>; for a std::optional<T>, a missing
  // key or null reads as none.
  template <class T>
  Result<T> get(const char* key) const;

  Result<std::string> text(const char* key) const { return get<std::string>(key); }
  Result<bool> boolean(const char* key) const { return get<bool>(key); }
  // A non-negative integer that fits in 64 bits (task ids).
  Result<std::uint64_t> task_id(const char* key) const { return get<std::uint64_t>(key); }
  // A non-negative integer that fits in a machine word.
  Result<std::uint64_t> count(const char* key) const { return get<std::uint64_t>(key); }
  Result<std::optional<std::uint64_t>> optional_count(const char* key) const {
    return get<std::optional<std::uint64_t>>(key);
  }
  Result<std::vector<std::string>> texts(const char* key) const {
    return get<std::vector<std::string>>(key);
  }
  // The whole call as record R, each field one key, read in the table's
  // declared order as `get` reads it: the first field that is missing (when
  // required) or does not read fails with that key's argument error. A
  // defaulted field left out keeps the default-constructed record's value;
  // keys the table does not name are ignored.
  template <class R>
  Result<R> record() const;
  const std::string& command() const { return command_; }

 private:
  // "Tham số `key` của lệnh `command` không hợp lệ: reason".
  Error argument_error(const char* key, std::string_view reason) const;
  const nlohmann::json* find(std::string_view key) const;
  Error missing_error(const char* key) const;
  // The argument error of the key the call gave twice.
  Error repeated_error() const;
  // The reader's form of `v`, or the argument error of a value nested too deep.
  Result<json::Value> reader_value(const char* key, const nlohmann::json& v) const;

  std::string command_;
  const nlohmann::json& args_;
  std::optional<std::string> repeated_;
};

template <class R>
Result<R> Args::record() const {
  if (repeated_) return fail(repeated_error());
  R out{};
  std::optional<Error> error;
  json::Codec<R>::def().for_each_field([&](const auto& field) {
    using F = std::decay_t<decltype(field)>;
    const std::string key(field.key);
    const nlohmann::json* v = find(key);
    if (!v) {
      if (field.required) error = missing_error(key.c_str());
      return !field.required;
    }
    auto value = reader_value(key.c_str(), *v);
    if (!value) {
      error = value.error();
      return false;
    }
    if (auto st = F::codec::read(*value, out.*(field.member)); !st) {
      error = argument_error(key.c_str(), st.error().text());
      return false;
    }
    return true;
  });
  if (error) return fail(std::move(*error));
  return out;
}

template <class T>
Result<T> Args::get(const char* key) const {
  if (repeated_) return fail(repeated_error());
  const nlohmann::json* v = find(key);
  T out{};
  if (!v) {
    if constexpr (args_detail::is_optional<T>) return out;
    return fail(missing_error(key));
  }
  auto value = reader_value(key, *v);
  if (!value) return fail(value.error());
  if (auto st = json::Codec<T>::read(*value, out); !st) return fail(argument_error(key, st.error().text()));
  return out;
}

}  // namespace brimvale
