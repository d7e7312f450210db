#include "core/lib/pack.hpp"

namespace brimvale {

Result<std::optional<Pack>> read_pack(const nlohmann::json& value) {
  return json::read_parsed<std::optional<Pack>>(value);
}

Result<Perm> read_perm(const nlohmann::json& value) { return json::read_parsed<Perm>(value); }

nlohmann::ordered_json perm_to_json(const Perm& p) { return json::to_json(p); }

}  // namespace brimvale
