#include "core/sync/pair.hpp"

namespace brimvale {

Result<std::vector<Pair>> read_pairs_text(std::string_view text) {
  return json::read_text<std::vector<Pair>>(text);
}

std::string pairs_to_text(const std::vector<Pair>& pairs) { return json::write_pretty(pairs); }

nlohmann::ordered_json pair_to_json(const Pair& p) { return json::to_json(p); }

}  // namespace brimvale
