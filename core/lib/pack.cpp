/*
 * Reads one Drive permission through the Perm record's JSON description.
 */
#include "core/lib/pack.hpp"

namespace brimvale {

Result<Perm> read_perm(const nlohmann::json& value) { return json::read_parsed<Perm>(value); }

}  // namespace brimvale
