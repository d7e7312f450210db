// Args: reads one command call's arguments by key and type.
//
// The page sends one JSON value per call (always an object; a non-object counts
// as having no keys). Each reader returns the value or the reason it could not
// be read, in the JSON reader's words ("missing required key id",
// "invalid type: string \"2\", expected u64"). The dispatcher turns a reason
// into the argument error that names the key and the command.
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

namespace brimvale {

// The description of a JSON value used in reader messages: `null`,
// boolean `true`, integer `5`, floating point `2.5`, string "abc", sequence, map.
std::string describe_json_value(const nlohmann::json& v);

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<bool> boolean(const char* key) const;
  // A non-negative integer that fits in 64 bits (task ids).
  Result<std::uint64_t> task_id(const char* key) const { return unsigned_int(key); }
  // A non-negative integer that fits in a machine word.
  Result<std::uint64_t> count(const char* key) const { return unsigned_int(key); }
  Result<std::optional<std::uint64_t>> optional_count(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  // The raw value under the key, for records read by their own rules; a missing
  // key fails like any required key.
  Result<const nlohmann::json*> value(const char* key) const;

  // "Tham số `key` của lệnh `command` không hợp lệ: reason".
  Error argument_error(const char* key, std::string_view reason) const;
  const std::string& command() const { return command_; }

 private:
  Result<std::uint64_t> unsigned_int(const char* key) const;
  const nlohmann::json* find(const char* key) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace brimvale
