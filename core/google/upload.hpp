// Putting one local file into Google Drive: a new file in a folder, or a new
// version of an existing Drive file.
//
// `upload_file` picks the protocol by size: up to 5 MiB (5,242,880 bytes, an
// empty file included) one multipart/related request carrying the metadata and
// the bytes; above that a resumable session (the opening request, then the
// file in chunks of max(chunk_mb, 8) MiB, each PUT to the session address and
// answered with how much Drive holds, lost chunks followed by a probe after a
// wait of 2, 4, 8, 16, then 32 s, nine losses in a row giving up).
//
// Memory: a multipart upload holds the file once (it is at most 5 MiB); a
// resumable upload never holds a chunk: each chunk is read from the file at
// the offset Drive confirmed while libcurl sends it, through the transfer's own
// small buffer, so memory does not grow with the chunk size or the file size.
//
// Every request but the chunks and the probes goes through send_with_retry
// (token, back-off, forced token after a 401); chunks and probes carry no
// Authorization header (the session address is the credential) and are never
// logged. The call runs on the caller's thread and blocks until the file is
// up, the upload fails, or `cancel` fires (every wait and transfer then stops
// at once with "Đã huỷ"). Any number of calls may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Told the number of bytes Drive newly confirms, each time it confirms more;
// called on the uploading thread. Counts add up to the file's size when the
// call succeeds and Drive never lost bytes; a failed call may have reported
// bytes already, which the caller takes back from its own tally.
using UploadProgress = std::function<void(std::uint64_t)>;

// Files of at most this many bytes go in one multipart request.
inline constexpr std::uint64_t kMultipartMax = 5'242'880;
// The multipart boundary, unless the metadata or the file contains it.
inline constexpr std::string_view kMultipartBoundary = "brimvale_b0undary";

// Uploads `path` under the Drive name `name`: into folder `parent` as a new
// file, or, when `existing` is given, as a new version of that file (then
// `parent` is unused). Returns the Drive id Drive gives back; a resumable
// upload whose final reply names no id succeeds with an empty id.
Result<std::string> upload_file(const GoogleClient& client, const std::filesystem::path& path,
                                std::string_view name, std::string_view parent,
                                const std::optional<std::string>& existing, std::uint64_t chunk_mb,
                                const UploadProgress& progress, const CancelToken& cancel);

// ---- the pieces, for tests ----

// A UTC time as RFC 3339: "2024-05-06T07:08:09+00:00", with ".fff",
// ".ffffff" or ".fffffffff" (the shortest that is exact) only when `nsec` is
// not 0. `nsec` below 1,000,000,000.
std::string rfc3339_utc(std::int64_t sec, std::uint32_t nsec);

// The metadata sent with every upload: name, modifiedTime, and parents (one
// element) only for a new file.
nlohmann::json upload_metadata(std::string_view name, std::string_view parent, bool new_version,
                               const std::string& modified_time);

struct MultipartBody {
  std::string boundary;
  std::string body;
};

// The multipart/related body: the metadata part (already compact JSON), then
// the media part. The boundary is kMultipartBoundary unless it occurs in the
// metadata or the content; then a longer one that occurs in neither.
MultipartBody multipart_body(std::string_view metadata_json, std::string_view mime,
                             std::string_view content);

// The number a resumable reply's "Range" header gives: the text after its last
// "-" as a decimal with an optional "+" ("bytes=0-8388607" gives 8388607).
// nullopt when the header is missing, holds anything but visible ASCII and
// tabs, or the text is not such a number (or does not fit in 64 bits).
std::optional<std::uint64_t> range_header_end(const std::optional<std::string>& value);

// True when a header value is made of visible ASCII characters and tabs only,
// the one form in which the session's "Location" and "Range" count.
bool visible_ascii_header(std::string_view value);

// True when `location`, the "Location" of a session's opening reply, may carry
// the file: an absolute http or https address with a host, only visible ASCII,
// and https whenever `drive_base` is https.
bool usable_session_address(std::string_view location, std::string_view drive_base);

}  // namespace brimvale
