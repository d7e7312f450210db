#include "app/args.hpp"

#include <fmt/format.h>

#include "platform/json/value.hpp"

namespace brimvale {

std::string describe_json_value(const nlohmann::json& v) {
  // The reader's own wording, so argument errors read like record errors.
  auto value = json::from_nlohmann(v);
  return value ? json::describe(*value) : std::string("value");
}

namespace {

std::string missing(std::string_view command, const char* key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

}  // namespace

Error Args::argument_error(const char* key, std::string_view reason) const {
  return Error(fmt::format("Tham số `{}` của lệnh `{}` không hợp lệ: {}", key, command_, reason));
}

const nlohmann::json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<const nlohmann::json*> Args::value(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(argument_error(key, missing(command_, key)));
  return v;
}

Result<std::string> Args::text(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(argument_error(key, missing(command_, key)));
  if (!v->is_string()) return fail(argument_error(key, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(argument_error(key, invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(argument_error(key, missing(command_, key)));
  if (!v->is_boolean()) return fail(argument_error(key, invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

Result<std::uint64_t> Args::unsigned_int(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(argument_error(key, missing(command_, key)));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    std::int64_t i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail(argument_error(
        key, fmt::format("invalid value: {}, expected u64", describe_json_value(*v))));
  }
  return fail(argument_error(key, invalid_type(*v, "u64")));
}

Result<std::optional<std::uint64_t>> Args::optional_count(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto n = unsigned_int(key);
  if (!n) return fail(n.error());
  return std::optional<std::uint64_t>(*n);
}

Result<std::vector<std::string>> Args::texts(const char* key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(argument_error(key, missing(command_, key)));
  if (!v->is_array()) return fail(argument_error(key, invalid_type(*v, "a sequence")));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return fail(argument_error(key, invalid_type(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace brimvale
