// Putting photos and videos into Google Photos: the two steps of the Photos
// Library API. `upload_bytes` sends one file's bytes and gets an upload token;
// `batch_create_items` turns a batch of tokens into media items of the
// library, optionally inside an album.
//
// Uploads stream the file from disk on every attempt (the same bytes and
// headers each time), so memory does not grow with the file. Any number of
// calls may run at once on any threads; they share only the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Whether Google Photos takes the file, judged by its name: the type of its
// extension is image/… or video/…, or the extension (any letter case) is one
// of the camera raw and video formats the table lacks: cr2, cr3, nef, arw,
// dng, raf, orf, rw2, mts, heic, heif, m2ts. A name without one is not.
bool is_media(const std::filesystem::path& path);

// Longest wait for one upload attempt, head and body.
inline constexpr std::chrono::seconds kPhotosUploadTimeout{1800};

// Uploads the file at `path` and returns Google's upload token (the reply
// body as it came, not trimmed). `counter` grows by the file's size once, on
// success only. A file that cannot be opened fails with the system's text
// before anything is asked or sent (plain); any reply Google sent that is not
// a 2xx with a non-empty body fails as Fatal, so per-item retries stop there;
// a transport failure after the routine's attempts is plain "Lỗi mạng: {}".
Result<std::string> upload_bytes(const GoogleClient& client, const std::filesystem::path& path,
                                 std::atomic<std::uint64_t>& counter, const CancelToken& cancel);

// One media item to create: the upload token and the file name Photos shows.
struct NewMediaItem {
  std::string upload_token;
  std::string file_name;
};

// What the reply said of one entry of a batch.
struct NewItemResult {
  bool created = false;      // the result carried a media item
  std::string media_item_id;  // its id, when Google gave one
  std::string message;        // the status message of a refused entry (may be empty)
};

struct BatchCreateResult {
  // Results holding a media item, as Google counted them (never more than the
  // entries sent).
  std::uint64_t accepted = 0;
  // One per entry, in the caller's order. A result is matched to its entry by
  // upload token, else by its position in the reply; an entry that no result
  // names stays not created.
  std::vector<NewItemResult> entries;
};

// Creates the items (the caller keeps batches to at most 50) in the library,
// and in `album` when one is given (an empty id is sent as ""). A 2xx whose
// body is not the expected JSON accepts nothing without failing; other
// statuses fail as read_json_reply says.
Result<BatchCreateResult> batch_create_items(const GoogleClient& client, const std::optional<std::string>& album,
                                             const std::vector<NewMediaItem>& items, const CancelToken& cancel);

}  // namespace brimvale
