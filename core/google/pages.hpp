// The pages of a Google list (`for_each_page`: Drive's files.list and
// permissions.list, Photos' albums.list), and reading one page of a Drive list
// reply: files.list ({"files":[…], "nextPageToken":…}) and permissions.list
// ({"permissions":[…], …}).
//
// A page that is not an object holding its array is not a list at all (an
// HTML error page, {} from a proxy): the readers say so instead of reading it
// as an empty page, so no caller can take a broken page for "nothing there".
// Records that do not read are left out (files are counted). Pure functions of
// their input; any thread. `for_each_page` sends, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "core/lib/pack.hpp"

namespace brimvale {

// What the pages of a files.list gave so far.
struct Listing {
  std::vector<Item> items;
  // True when the listing stopped at its limit while Drive had more to give
  // (a further page, or more records than the limit): callers that act on what
  // is missing (sync deletions) must not read this as the whole folder.
  bool cut = false;
  // Records Drive sent that did not read as an Item and were left out.
  std::uint64_t dropped = 0;
};

// Appends the `files` of a files.list page to `into` and returns its next-page
// token ("" on the last page); nullopt, adding nothing, when the page is not
// an object with a `files` array.
std::optional<std::string> read_files_page(const nlohmann::json& page, Listing& into);

// The same for a permissions.list page and its `permissions` array.
std::optional<std::string> read_permissions_page(const nlohmann::json& page, std::vector<Perm>& into);

// The next-page tokens of one listing as they come, to end pages that go
// round for ever (a token met before, or more pages than `max_pages`).
class PageTokens {
 public:
  explicit PageTokens(std::uint64_t max_pages) : max_pages_(max_pages) {}
  // After page `page` (from 1) gave the non-empty `token`: nullopt to read the
  // next page, else why the pages cannot be the whole list ("mã trang lặp lại
  // ở trang {page}", "quá {max_pages} trang").
  std::optional<std::string> refuse(const std::string& token, std::uint64_t page);

 private:
  std::unordered_set<std::string> seen_;
  std::uint64_t max_pages_;
};

// Reads the pages of one listing in order: the first at `head`, each next one
// at `head` + "&pageToken=" + its token. `take(page, n)` reads page n (from 1)
// and gives its next-page token ("" ends the listing), or an error, which ends
// it with that error. A token met before, or a further token after page
// `max_pages`, ends it with what `stop(why)` gives (why: PageTokens' texts).
Result<void> for_each_page(const GoogleClient& client, const std::string& head, std::uint64_t max_pages,
                           const std::function<Result<std::string>(const nlohmann::json& page, std::uint64_t n)>& take,
                           const std::function<Result<void>(const std::string& why)>& stop,
                           const CancelToken& cancel);

}  // namespace brimvale
