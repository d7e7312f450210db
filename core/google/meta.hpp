// One Drive item by its id: read its record or some of its fields, patch it,
// find its web address and the address its bytes are fetched from.
//
// Ids go into the path as one encoded segment (see url.hpp), so an id taken
// from a reply or from the page can only ever address a file. Each call is one
// request through the request routine; any thread, any number at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The fields named by `fields` (Drive's list form, "id,mimeType,trashed") of
// the item: the reply's JSON value as it stands, unread.
Result<nlohmann::json> get_file_fields(const GoogleClient& client, std::string_view id, std::string_view fields,
                                       const CancelToken& cancel);

// PATCHes `patch` (an object of file fields) onto the item and returns the
// updated record. `extra` is appended to the query as it stands: a move gives
// "&addParents=…&removeParents=…" here, its values already encoded.
Result<Item> update_file(const GoogleClient& client, std::string_view id, const nlohmann::json& patch,
                         std::string_view extra, const CancelToken& cancel);

// Moves the item into folder `to`, out of every folder of `from` (its
// parents, as get_parents gave them): update_file with an empty patch and
// "&addParents={to}&removeParents={from joined by ","}", both encoded.
Result<Item> move_file(const GoogleClient& client, std::string_view id, std::string_view to,
                       const std::vector<std::string>& from, const CancelToken& cancel);

// The item's webViewLink, or https://drive.google.com/open?id={id} when
// Drive has none. get_file's error passes through unchanged.
Result<std::string> web_link(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

// The address that fetches the item's bytes: its export when export_type
// knows its type, else its content (alt=media). Builds it only; sends nothing.
std::string download_url(const GoogleClient& client, const Item& item);

}  // namespace brimvale
