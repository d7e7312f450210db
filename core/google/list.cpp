#include "core/google/list.hpp"

#include <algorithm>

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

constexpr std::uint64_t kMaxPageSize = 1000;

// Drive may answer a page with fewer records than asked, even none, and still
// give a next token; ten pages for every one a full listing needs leaves room
// for that and still ends a server that never stops.
std::uint64_t listing_page_cap(std::uint64_t limit, std::uint64_t page_size) {
  const std::uint64_t full = std::max<std::uint64_t>(1, (limit + page_size - 1) / page_size);
  return std::max<std::uint64_t>(100, full * 10);
}

}  // namespace

std::string escape_q(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<Listing> list_files(const GoogleClient& client, std::string_view q, std::string_view orderBy,
                           std::uint64_t limit, const CancelToken& cancel) {
  const std::uint64_t page_size = limit == 0 ? 1 : std::min(limit, kMaxPageSize);
  const std::string head =
      fmt::format("{}/drive/v3/files?q={}&fields={}&pageSize={}&supportsAllDrives=true&"
                  "includeItemsFromAllDrives=true&orderBy={}",
                  client.drive_base, percent_encode(q),
                  percent_encode(fmt::format("nextPageToken,files({})", ITEM)), page_size,
                  percent_encode(orderBy));
  Listing out;
  Result<void> read = for_each_page(
      client, head, listing_page_cap(limit, page_size),
      [&](const nlohmann::json& page, std::uint64_t n) -> Result<std::string> {
        // A page that is not a file list (an HTML page, {} without "files")
        // says nothing about what the folder holds: reading it as empty would
        // make a sync take every file on it for deleted.
        std::optional<std::string> next = read_files_page(page, out);
        if (!next) return fail(fmt::format("{}: trang {} không phải danh sách tệp", kListingUnreadable, n));
        if (out.items.size() > limit) {
          out.items.resize(limit);
          out.cut = true;
        } else if (!next->empty() && out.items.size() == limit) {
          out.cut = true;
        }
        if (out.items.size() >= limit) return std::string();
        return std::move(*next);
      },
      // Pages that lead back to one already read, or more pages than a
      // listing of this limit can need, go round for ever: what came is not
      // the whole listing, and the caller must not act on it as if it were.
      [](const std::string& why) -> Result<void> { return fail(fmt::format("{}: {}", kListingUnreadable, why)); },
      cancel);
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<Listing> list_children(const GoogleClient& client, std::string_view folder, bool folders_only,
                              const CancelToken& cancel) {
  std::string q = fmt::format("'{}' in parents and trashed=false", escape_q(folder));
  if (folders_only) q += fmt::format(" and mimeType='{}'", kFolderMime);
  return list_files(client, q, "folder,name", kChildrenLimit, cancel);
}

}  // namespace brimvale
