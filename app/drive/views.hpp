// The pure parts of the file-manager commands: which listing a view asks
// for, the order of the folder browser, the name of a copy made beside its
// original, and the reading of the storage quota. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/google/item.hpp"

namespace brimvale {

// A listing of the file-manager screen: Drive query, order and cap.
struct ViewQuery {
  std::string q;
  std::string orderBy;
  std::uint64_t cap = 0;
};

// The listing of `view` (compared byte for byte): "recent", "shared",
// "search" (with `search`, already trimmed and non-empty), "starred",
// "trash"; nullopt for any other value, which lists one folder.
std::optional<ViewQuery> view_query(std::string_view view, std::string_view search);

// Folders before everything else, then by full Unicode lower case of the
// name in byte order; a stable sort keeps Drive's order between equals.
void sort_for_browser(std::vector<Item>& items);

// "report.final.pdf" -> "report.final (bản sao).pdf"; ".env" -> ".env (bản
// sao)"; "notes" -> "notes (bản sao)": the suffix goes before the last "."
// that is not the first character, else at the end.
std::string copy_name(std::string_view name);

// [usage, limit] of an about.get reply's storageQuota, each read by
// lenient_size (0 when missing or unreadable).
std::pair<std::uint64_t, std::uint64_t> read_quota(const nlohmann::json& about);

}  // namespace brimvale
