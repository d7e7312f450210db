// UpReq: the upload request the page sends with start_upload.
//
// Read by key from an object (any order, unknown keys ignored, a repeated key
// or a value of the wrong type refused) or as an array of two to four values
// in field order. A plain value moved into the upload job; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/lib/dest.hpp"
#include "core/lib/pack.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

struct UpReq {
  std::vector<std::string> paths;  // chosen files and folders, full paths (required)
  Dest dest;                       // where they go (required)
  std::optional<Pack> pack;        // packing options; none: sent as they are
  std::string share;               // link role for what the upload made on Drive; empty: none
};

inline auto json_record(json::Tag<UpReq>) {
  return json::record<UpReq>("UpReq", json::required("paths", &UpReq::paths), json::required("dest", &UpReq::dest),
                             json::defaulted("pack", &UpReq::pack), json::defaulted("share", &UpReq::share));
}

}  // namespace brimvale
