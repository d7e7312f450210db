#include "core/google/pages.hpp"

#include <fmt/format.h>

#include "core/google/request.hpp"
#include "core/google/url.hpp"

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

Result<void> for_each_page(const GoogleClient& client, const std::string& head, std::uint64_t max_pages,
                           const std::function<Result<std::string>(const nlohmann::json& page, std::uint64_t n)>& take,
                           const std::function<Result<void>(const std::string& why)>& stop,
                           const CancelToken& cancel) {
  PageTokens tokens(max_pages);
  std::string token;
  for (std::uint64_t n = 1;; ++n) {
    GoogleRequest r;
    r.url = token.empty() ? head : fmt::format("{}&pageToken={}", head, percent_encode(token));
    Result<nlohmann::json> value = send_for_json(client, r, cancel);
    if (!value) return fail(std::move(value.error()));
    Result<std::string> next = take(*value, n);
    if (!next) return fail(std::move(next.error()));
    if (next->empty()) return {};
    if (auto why = tokens.refuse(*next, n)) return stop(*why);
    token = std::move(*next);
  }
}

std::optional<std::string> PageTokens::refuse(const std::string& token, std::uint64_t page) {
  if (!seen_.insert(token).second) return fmt::format("mã trang lặp lại ở trang {}", page);
  if (page >= max_pages_) return fmt::format("quá {} trang", max_pages_);
  return std::nullopt;
}

}  // namespace brimvale
