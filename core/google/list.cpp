#include "core/google/list.hpp"

#include <algorithm>

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

constexpr std::uint64_t kMaxPageSize = 1000;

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
  std::string token;
  while (true) {
    GoogleRequest r;
    r.url = token.empty() ? head : fmt::format("{}&pageToken={}", head, percent_encode(token));
    Result<nlohmann::json> value = send_for_json(client, r, cancel);
    if (!value) return fail(std::move(value.error()));

    if (value->is_object()) {
      auto files = value->find("files");
      if (files != value->end() && files->is_array()) {
        for (const nlohmann::json& f : *files) {
          if (Result<Item> item = item_from_json(f)) {
            out.items.push_back(std::move(*item));
          } else {
            ++out.dropped;
          }
        }
      }
      auto next = value->find("nextPageToken");
      token = next != value->end() && next->is_string() ? next->get<std::string>() : std::string();
    } else {
      token.clear();
    }

    if (out.items.size() > limit) {
      out.items.resize(limit);
      out.cut = true;
    } else if (!token.empty() && out.items.size() == limit) {
      out.cut = true;
    }
    if (token.empty() || out.items.size() >= limit) return out;
  }
}

Result<Listing> list_children(const GoogleClient& client, std::string_view folder, bool folders_only,
                              const CancelToken& cancel) {
  std::string q = fmt::format("'{}' in parents and trashed=false", escape_q(folder));
  if (folders_only) q += fmt::format(" and mimeType='{}'", kFolderMime);
  return list_files(client, q, "folder,name", kChildrenLimit, cancel);
}

}  // namespace brimvale
