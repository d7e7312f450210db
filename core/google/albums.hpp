// Album: one Google Photos album; creating an album and listing the albums
// this program made for an account (Photos Library API).
//
// Both calls go through send_with_retry on the caller's thread and share only
// the client; any number may run at once. The listing reads its pages one
// after another, at most 40 of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

struct Album {
  std::string id;                    // Google's album id (required)
  std::string title;                 // empty when Google sends none
  std::uint64_t mediaItemsCount = 0;  // read leniently: Google writes it as a decimal text
};

inline auto json_record(json::Tag<Album>) {
  return json::record<Album>("Album", json::required("id", &Album::id), json::defaulted("title", &Album::title),
                             json::defaulted_as<json::LenientSize>("mediaItemsCount", &Album::mediaItemsCount));
}

// Longest title sent, in characters (Unicode scalar values).
inline constexpr std::size_t kAlbumTitleChars = 500;

// Creates an album titled with the first 500 characters of `title` (taken as
// given: not trimmed, an empty one not refused) and returns its id, an empty
// id included. A reply without a text `id` fails with "Không tạo được album".
Result<std::string> create_album(const GoogleClient& client, std::string_view title, const CancelToken& cancel);

// The albums this program created, in Google's order, page after page (50 a
// page, at most 40 pages, so at most 2000 albums; later pages are left unread).
// Elements that do not read as an Album are skipped. A failure on any page
// fails the whole listing.
Result<std::vector<Album>> albums(const GoogleClient& client, const CancelToken& cancel);

}  // namespace brimvale
