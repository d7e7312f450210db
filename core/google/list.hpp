// Drive listings: files.list by query, page after page up to a limit, and the
// children of one folder.
//
// Each page is one GET through the request routine, so every page has its own
// retries; an error on any page ends the listing with that error and drops
// what earlier pages gave (a caller never acts on half a listing without
// knowing). A 2xx page that is not an object with a `files` array, a next-page
// token met before, or more pages than the limit can need, fail the listing
// the same way ("Danh sách trên Drive không đọc được: …"). Records of a page
// that do not read as an `Item` are left out.
// Nothing is cached. Any thread; a call blocks for all its pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "core/google/pages.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// The start of every failure of a listing whose pages cannot be the whole of it.
inline constexpr std::string_view kListingUnreadable = "Danh sách trên Drive không đọc được";

// How many children `list_children` reads at most.
inline constexpr std::uint64_t kChildrenLimit = 100000;

// A value that can stand inside '…' of a Drive query: each backslash doubled,
// then each "'" preceded by a backslash (O'Neil\x -> O\'Neil\\x).
std::string escape_q(std::string_view text);

// Items matching `q` (Drive's query syntax), ordered by `orderBy`, at most
// `limit` of them (a limit of 0 still asks one page of one record).
Result<Listing> list_files(const GoogleClient& client, std::string_view q, std::string_view orderBy,
                           std::uint64_t limit, const CancelToken& cancel);

// The children of `folder` that are not in the trash, folders first, then by
// name, up to kChildrenLimit; only folders when `folders_only`. "root" is the
// top of My Drive.
Result<Listing> list_children(const GoogleClient& client, std::string_view folder, bool folders_only,
                              const CancelToken& cancel);

}  // namespace brimvale
