// DlReq and DlPick: the download request the page sends to start_download.
//
// Read strictly through the record tables: an object (keys in any order,
// unknown keys ignored, a key given twice refused) or an array of the values in
// field order; a missing required key, a value of the wrong type, a negative
// or fractional integer, or too many values make the request unreadable.
// Neither record is changed after reading: the job receives `rq` as read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/record.hpp"

namespace brimvale {

// One chosen Drive item.
struct DlPick {
  std::string id;
  std::string name;  // as the page showed it
  std::string mime;  // its Drive MIME type; empty when the page did not know it
};

inline auto json_record(json::Tag<DlPick>) {
  return json::record<DlPick>("DlPick",  //
                              json::required("id", &DlPick::id),
                              json::required("name", &DlPick::name),
                              json::defaulted("mime", &DlPick::mime));
}

struct DlReq {
  std::string k;              // Google account key
  std::vector<DlPick> items;  // in the page's order
  std::string out;            // local or NAS folder receiving the result
  std::string mode;           // "small", "all" or "none"
  std::string fmt;            // bundle format: "7z", else ZIP
  std::uint32_t level = 0;    // bundle compression level
  std::uint64_t small_mb = 0; // MiB below which a file counts as small
  std::string name;           // bundle name chosen by the user
};

inline auto json_record(json::Tag<DlReq>) {
  return json::record<DlReq>("DlReq",  //
                             json::required("k", &DlReq::k),
                             json::required("items", &DlReq::items),
                             json::required("out", &DlReq::out),
                             json::required("mode", &DlReq::mode),
                             json::defaulted("fmt", &DlReq::fmt),
                             json::defaulted("level", &DlReq::level),
                             json::defaulted("small_mb", &DlReq::small_mb),
                             json::defaulted("name", &DlReq::name));
}

}  // namespace brimvale
