#include "core/sync/pair.hpp"

#include <unordered_set>

#include <fmt/format.h>

namespace brimvale {

Result<std::vector<Pair>> read_pairs_text(std::string_view text) {
  Result<std::vector<Pair>> pairs = json::read_text<std::vector<Pair>>(text);
  if (!pairs) return pairs;
  // A file edited by hand may give two pairs one id, and every edit of the
  // second would then land on the first: a later pair of a taken id gets the
  // first free "{id}-2", "{id}-3", ... (a new id, so its runs start from an
  // empty state, which deletes nothing).
  std::unordered_set<std::string> taken;
  for (const Pair& p : *pairs) taken.insert(p.id);
  std::unordered_set<std::string> seen;
  for (Pair& p : *pairs) {
    if (seen.insert(p.id).second) continue;
    for (unsigned n = 2;; ++n) {
      std::string id = fmt::format("{}-{}", p.id, n);
      if (taken.insert(id).second) {
        p.id = std::move(id);
        break;
      }
    }
    seen.insert(p.id);
  }
  return pairs;
}

std::string pairs_to_text(const std::vector<Pair>& pairs) { return json::write_pretty(pairs); }

nlohmann::ordered_json pair_to_json(const Pair& p) { return json::to_json(p); }

}  // namespace brimvale
