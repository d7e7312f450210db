// Item: the program's record of one Drive file or folder, as Drive v3 replies
// describe it and as the page receives it.
//
// `item_from_json` is strict about types (`id` and `name` required; a present
// key of the wrong type, null included, rejects the record) except for `size`,
// which `lenient_size` reads from whatever Drive put there. Both the object
// form and the array form (fields by position, two to nine of them) read.
// `item_to_json` writes all nine keys, always, in the order of `ITEM`.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

// The MIME type Drive gives folders; an item is a folder exactly when its
// `mimeType` equals it byte for byte.
inline constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

// The field list every Drive call that reads items asks for.
inline constexpr std::string_view ITEM =
    "id,name,mimeType,size,modifiedTime,md5Checksum,starred,shared,webViewLink";

struct Item {
  std::string id;
  std::string name;
  std::string mimeType;
  std::uint64_t size = 0;
  std::string modifiedTime;  // RFC 3339, as Drive sent it
  std::string md5Checksum;
  bool starred = false;
  bool shared = false;
  std::string webViewLink;

  bool is_folder() const { return mimeType == kFolderMime; }
};

// A JSON number that is a non-negative integer, or a text of decimal digits
// (one optional leading "+") that fits 64 bits; anything else gives 0.
std::uint64_t lenient_size(const json::Value& v);
std::uint64_t lenient_size(const nlohmann::json& v);

namespace json {
// Codec of a size read by lenient_size (never fails), written as a number.
struct LenientSize {
  static Status read(const Value& v, std::uint64_t& out) {
    out = lenient_size(v);
    return {};
  }
  static nlohmann::ordered_json write(std::uint64_t n) { return n; }
};
}  // namespace json

inline auto json_record(json::Tag<Item>) {
  return json::record<Item>("Item",  //
                            json::required("id", &Item::id),
                            json::required("name", &Item::name),
                            json::defaulted("mimeType", &Item::mimeType),
                            json::defaulted_as<json::LenientSize>("size", &Item::size),
                            json::defaulted("modifiedTime", &Item::modifiedTime),
                            json::defaulted("md5Checksum", &Item::md5Checksum),
                            json::defaulted("starred", &Item::starred),
                            json::defaulted("shared", &Item::shared),
                            json::defaulted("webViewLink", &Item::webViewLink));
}

// One record from a reply value. Fails with the reader's message for a
// missing or mistyped key, for any value that is neither an object nor an
// array, and for an empty `id` (no call may address a file by an empty id).
Result<Item> item_from_json(const json::Value& v);
Result<Item> item_from_json(const nlohmann::json& v);

nlohmann::ordered_json item_to_json(const Item& item);
// The page's list form: an array of item_to_json objects, in list order.
nlohmann::ordered_json items_to_json(const std::vector<Item>& items);

}  // namespace brimvale
