// JSON writers: the compact form (replies to the page) and the pretty form
// (files of the data folder: two-space indent, "key": value, no newline at the
// end). Keys keep their insertion order (nlohmann::ordered_json). Invalid UTF-8
// in a text is written as U+FFFD instead of failing. Pure functions; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::json {

std::string dump_compact(const nlohmann::ordered_json& j);
// The same for the sorted-key DOM (request bodies built as nlohmann::json).
std::string dump_compact(const nlohmann::json& j);
std::string dump_pretty(const nlohmann::ordered_json& j);

}  // namespace brimvale::json
