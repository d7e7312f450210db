#include "app/args.hpp"

#include <fmt/format.h>

#include "platform/json/value.hpp"

namespace brimvale {

Error Args::argument_error(const char* key, std::string_view reason) const {
  return Error(fmt::format("Tham số `{}` của lệnh `{}` không hợp lệ: {}", key, command_, reason));
}

Error Args::missing_error(const char* key) const {
  return argument_error(key, fmt::format("command {} missing required key {}", command_, key));
}

Error Args::repeated_error() const {
  return argument_error(repeated_->c_str(), json::duplicate_field(*repeated_).text());
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<json::Value> Args::reader_value(const char* key, const nlohmann::json& v) const {
  auto value = json::from_nlohmann(v);
  if (!value) return fail(argument_error(key, value.error().text()));
  return value;
}

}  // namespace brimvale
