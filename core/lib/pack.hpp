// Pack and Perm: two small shared records that cross a boundary as JSON.
//
// Pack holds the packing options of an upload; the upload request carries
// either one or null (no packing). Perm is one sharing permission of a Drive
// item, kept exactly as Google gave it. Plain values owned by their holder;
// reading and writing are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

struct Pack {
  std::string fmt;            // archive format as the page names it: "zip", "7z", "rar" (required)
  std::uint32_t level = 0;    // compression level as the page sends it (required)
  std::uint64_t split_mb = 0; // part size in MiB; 0: one archive, no parts
  std::string name;           // base name of the archive; empty: the pack step chooses
  bool raw = false;           // true: no archive, each file is split as it is
};

inline auto json_record(json::Tag<Pack>) {
  return json::record<Pack>("Pack", json::required("fmt", &Pack::fmt), json::required("level", &Pack::level),
                            json::defaulted("split_mb", &Pack::split_mb), json::defaulted("name", &Pack::name),
                            json::defaulted("raw", &Pack::raw));
}

struct Perm {
  std::string id;  // Google's permission id (required)
  std::string type;
  std::string role;
  std::string emailAddress;
  std::string displayName;
  std::string domain;
};

inline auto json_record(json::Tag<Perm>) {
  return json::record<Perm>("Perm", json::required("id", &Perm::id), json::defaulted("type", &Perm::type),
                            json::defaulted("role", &Perm::role),
                            json::defaulted("emailAddress", &Perm::emailAddress),
                            json::defaulted("displayName", &Perm::displayName),
                            json::defaulted("domain", &Perm::domain));
}

// One element of Google's permission list.
Result<Perm> read_perm(const nlohmann::json& value);

}  // namespace brimvale
