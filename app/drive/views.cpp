#include "app/drive/views.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/google/list.hpp"
#include "platform/text.hpp"

namespace brimvale {

std::optional<ViewQuery> view_query(std::string_view view, std::string_view search) {
  if (view == "recent") {
    return ViewQuery{fmt::format("trashed=false and mimeType!='{}'", kFolderMime), "modifiedTime desc", 200};
  }
  if (view == "shared") return ViewQuery{"sharedWithMe=true and trashed=false", "modifiedTime desc", 1000};
  if (view == "search") {
    const std::string s = escape_q(search);
    return ViewQuery{fmt::format("(name contains '{}' or fullText contains '{}') and trashed=false", s, s),
                     "folder,modifiedTime desc", 500};
  }
  if (view == "starred") return ViewQuery{"starred=true and trashed=false", "folder,name", 2000};
  if (view == "trash") return ViewQuery{"trashed=true", "modifiedTime desc", 2000};
  return std::nullopt;
}

void sort_for_browser(std::vector<Item>& items) {
  if (items.size() < 2) return;
  struct Keyed {
    bool folder;
    std::string key;
    Item item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (Item& i : items) {
    const bool folder = i.is_folder();
    std::string key = to_lower_unicode(i.name);
    keyed.push_back({folder, std::move(key), std::move(i)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    return a.key < b.key;
  });
  for (std::size_t n = 0; n < keyed.size(); ++n) items[n] = std::move(keyed[n].item);
}

std::string copy_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} (bản sao)", name);
  return fmt::format("{} (bản sao){}", name.substr(0, dot), name.substr(dot));
}

std::pair<std::uint64_t, std::uint64_t> read_quota(const nlohmann::json& about) {
  if (!about.is_object()) return {0, 0};
  auto quota = about.find("storageQuota");
  if (quota == about.end() || !quota->is_object()) return {0, 0};
  auto field = [&](const char* key) -> std::uint64_t {
    auto it = quota->find(key);
    return it == quota->end() ? 0 : lenient_size(*it);
  };
  return {field("usage"), field("limit")};
}

}  // namespace brimvale
