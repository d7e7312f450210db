// Fuzzes the readers of Drive's replies on arbitrary bytes: an item record, a
// files.list page and a permissions.list page, each read from whatever JSON
// value the bytes are. Nothing may crash; an item that reads must write and
// read back to the same item; a page either is a list (its token a text, only
// records that read on their own added) or adds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/google/pages.hpp"

namespace {

using brimvale::Item;

bool same(const Item& a, const Item& b) {
  return a.id == b.id && a.name == b.name && a.mimeType == b.mimeType && a.size == b.size &&
         a.modifiedTime == b.modifiedTime && a.md5Checksum == b.md5Checksum && a.starred == b.starred &&
         a.shared == b.shared && a.webViewLink == b.webViewLink;
}

void check_item(const nlohmann::json& v) {
  auto item = brimvale::item_from_json(v);
  if (!item) {
    if (item.error().text().empty()) std::abort();
    return;
  }
  if (item->id.empty()) std::abort();
  const nlohmann::json back = nlohmann::json::parse(brimvale::item_to_json(*item).dump());
  auto again = brimvale::item_from_json(back);
  if (!again || !same(*item, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return 0;
  check_item(v);

  brimvale::Listing listing;
  if (auto token = brimvale::read_files_page(v, listing)) {
    const nlohmann::json& files = v["files"];
    if (listing.items.size() + listing.dropped != files.size()) std::abort();
    for (const Item& i : listing.items) {
      if (i.id.empty()) std::abort();
    }
  } else if (!listing.items.empty() || listing.dropped != 0) {
    std::abort();
  }

  std::vector<brimvale::Perm> perms;
  if (auto token = brimvale::read_permissions_page(v, perms)) {
    if (perms.size() > v["permissions"].size()) std::abort();
  } else if (!perms.empty()) {
    std::abort();
  }
  if (v.is_array()) {
    for (const nlohmann::json& e : v) check_item(e);
  }
  return 0;
}
