// Dest: where an upload or a sync pair puts its files, and its one-line label.
//
// A closed union of three plain records, told apart in JSON by the key "t":
// {"t":"drive","k":…,"id":…,"path":…}, {"t":"photos","k":…,"album":…,"title":…},
// {"t":"nas","path":…}. Read in object form ("t" anywhere among the keys) or as
// an array with the tag first; written with "t" first and every field, also
// when empty. A plain value, copied wherever it is needed; any thread.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

// A folder in one Google account's Drive.
struct DestDrive {
  std::string k;     // account key (required)
  std::string id;    // folder id (required); "root" or empty is the Drive root
  std::string path;  // readable path below the root, for labels only
};

// One Google account's Photos: the library, an existing album or a new one.
struct DestPhotos {
  std::string k;      // account key (required)
  std::string album;  // id of an existing album, or empty
  std::string title;  // title of a new album, or empty
};

// A NAS folder as this machine sees it.
struct DestNas {
  std::string path;  // required
};

using Dest = std::variant<DestDrive, DestPhotos, DestNas>;

inline auto json_record(json::Tag<Dest>) {
  return json::tagged<Dest>(
      "Dest", "t",
      json::alternative<DestDrive>("drive", "Dest::Drive", json::required("k", &DestDrive::k),
                                   json::required("id", &DestDrive::id), json::defaulted("path", &DestDrive::path)),
      json::alternative<DestPhotos>("photos", "Dest::Photos", json::required("k", &DestPhotos::k),
                                    json::defaulted("album", &DestPhotos::album),
                                    json::defaulted("title", &DestPhotos::title)),
      json::alternative<DestNas>("nas", "Dest::Nas", json::required("path", &DestNas::path)));
}

// The written form.
nlohmann::ordered_json dest_to_json(const Dest& d);

// "Drive › {path or Drive của tôi} ({k})", "Google Photos › {album mới “title”
// | album | thư viện} ({k})", "NAS › {path}". Never fails.
std::string dest_label(const Dest& d);

}  // namespace brimvale
