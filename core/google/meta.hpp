// One Drive item by its id: read its record, patch it, find its web address.
//
// Ids go into the path as one encoded segment (see url.hpp), so an id taken
// from a reply or from the page can only ever address a file. Each call is one
// request through the request routine; any thread, any number at once.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Where `web_link` sends a person when Drive gave the item no link of its own.
inline constexpr std::string_view kDriveWebHost = "drive.google.com";

// The item's record. A 2xx whose body is not an item fails with the reader's
// message, as a plain (retryable) error.
Result<Item> get_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

// PATCHes `patch` (an object of file fields) onto the item and returns the
// updated record. `extra` is appended to the query as it stands: a move gives
// "&addParents=…&removeParents=…" here, its values already encoded.
Result<Item> update_file(const GoogleClient& client, std::string_view id, const nlohmann::json& patch,
                         std::string_view extra, const CancelToken& cancel);

// The item's webViewLink, or https://drive.google.com/open?id={id} when
// Drive has none. get_file's error passes through unchanged.
Result<std::string> web_link(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

}  // namespace brimvale
