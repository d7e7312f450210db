#include "core/google/item.hpp"

#include <limits>

namespace brimvale {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t decimal_or_zero(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::uint64_t lenient_size(const json::Value& v) {
  if (v.kind == json::Value::Kind::unsigned_integer) return v.u;
  if (v.is_string()) return decimal_or_zero(v.text);
  return 0;
}

std::uint64_t lenient_size(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (v.is_string()) return decimal_or_zero(v.get_ref<const std::string&>());
  return 0;
}

Result<Item> item_from_json(const json::Value& v) {
  Item item;
  if (auto st = json::Codec<Item>::read(v, item); !st) return fail(std::move(st.error()));
  if (item.id.empty()) {
    return fail(json::invalid_value(json::Value::make_string(""), "a Drive file id"));
  }
  return item;
}

Result<Item> item_from_json(const nlohmann::json& v) {
  Result<json::Value> value = json::from_nlohmann(v);
  if (!value) return fail(std::move(value.error()));
  return item_from_json(*value);
}

nlohmann::ordered_json item_to_json(const Item& item) { return json::Codec<Item>::write(item); }

nlohmann::ordered_json items_to_json(const std::vector<Item>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const Item& item : items) out.push_back(item_to_json(item));
  return out;
}

}  // namespace brimvale
