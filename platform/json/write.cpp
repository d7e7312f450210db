/*
 * Both writers call nlohmann's dump with space indentation and non-ASCII kept; an indent of -1
 * gives one line, and 2 gives the pretty form.
 */
#include "platform/json/write.hpp"

namespace brimvale::json {

namespace {

template <class J>
std::string dump(const J& j, int indent) {
  return j.dump(indent, ' ', /*ensure_ascii=*/false, J::error_handler_t::replace);
}

}  // namespace

std::string dump_compact(const nlohmann::ordered_json& j) { return dump(j, -1); }
std::string dump_compact(const nlohmann::json& j) { return dump(j, -1); }
std::string dump_pretty(const nlohmann::ordered_json& j) { return dump(j, 2); }

}  // namespace brimvale::json
