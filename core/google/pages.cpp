#include "core/google/pages.hpp"

#include <fmt/format.h>

namespace brimvale {

namespace {

// The array under `key` of a page object, or null.
const nlohmann::json* page_array(const nlohmann::json& page, const char* key) {
  if (!page.is_object()) return nullptr;
  auto it = page.find(key);
  if (it == page.end() || !it->is_array()) return nullptr;
  return &*it;
}

std::string next_token(const nlohmann::json& page) {
  auto next = page.find("nextPageToken");
  return next != page.end() && next->is_string() ? next->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> read_files_page(const nlohmann::json& page, Listing& into) {
  const nlohmann::json* files = page_array(page, "files");
  if (!files) return std::nullopt;
  for (const nlohmann::json& f : *files) {
    if (Result<Item> item = item_from_json(f)) {
      into.items.push_back(std::move(*item));
    } else {
      ++into.dropped;
    }
  }
  return next_token(page);
}

std::optional<std::string> read_permissions_page(const nlohmann::json& page, std::vector<Perm>& into) {
  const nlohmann::json* perms = page_array(page, "permissions");
  if (!perms) return std::nullopt;
  for (const nlohmann::json& element : *perms) {
    if (Result<Perm> p = read_perm(element)) into.push_back(std::move(*p));
  }
  return next_token(page);
}

std::optional<std::string> PageTokens::refuse(const std::string& token, std::uint64_t page) {
  if (!seen_.insert(token).second) return fmt::format("mã trang lặp lại ở trang {}", page);
  if (page >= max_pages_) return fmt::format("quá {} trang", max_pages_);
  return std::nullopt;
}

}  // namespace brimvale
