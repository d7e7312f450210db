// Pair: one sync pair (a local folder tied to a destination), and the text of
// sync.json, the file that keeps every pair in list order.
//
// A plain value. The list lives in App behind its own mutex; this header only
// reads and writes the record. Reading accepts the object form (any key order,
// unknown keys ignored, a field name twice refused) and the array form (the
// ten values in order, the last five may be left off); null or a value of
// another type is refused for every field, optional ones included. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/lib/dest.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

struct Pair {
  std::string id;           // "p{unix ms}" for pairs made by sync_save (required)
  std::string name;         // shown to the user (required)
  std::string local;        // the local folder, as sent (required)
  Dest dest;                // (required)
  std::string mode;         // "up", "down" or "two" once saved (required)
  bool del = false;         // carry deletions over to the other side
  std::uint32_t every = 0;  // minutes between scheduled runs; 0: by hand only
  bool on = true;           // the scheduler may start the pair
  std::int64_t last = 0;    // Unix seconds when the last run ended; 0: never
  std::string msg;          // outcome of the last run
};

inline auto json_record(json::Tag<Pair>) {
  return json::record<Pair>("Pair", json::required("id", &Pair::id), json::required("name", &Pair::name),
                            json::required("local", &Pair::local), json::required("dest", &Pair::dest),
                            json::required("mode", &Pair::mode), json::defaulted("del", &Pair::del),
                            json::defaulted("every", &Pair::every), json::defaulted("on", &Pair::on),
                            json::defaulted("last", &Pair::last), json::defaulted("msg", &Pair::msg));
}

// The pairs held by the text of sync.json, or the reader's message: a text
// that is not one strict JSON array, or that holds one element that does not
// read, holds no pairs.
Result<std::vector<Pair>> read_pairs_text(std::string_view text);

// The text of sync.json: two-space indent, `dest` nested, no newline at the end.
std::string pairs_to_text(const std::vector<Pair>& pairs);

// A pair in its written form (one element of sync.json, the start of a sync_list row).
nlohmann::ordered_json pair_to_json(const Pair& p);

}  // namespace brimvale
