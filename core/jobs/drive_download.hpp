// download_drive_file: one Drive file written to one local path.
//
// The request is the file's content (alt=media), or the export for the four
// Google-native kinds that export_type knows; the extension of an exported
// file is already part of `target` (the caller adds it). The reply body is
// streamed, piece by piece as it arrives, into a part file next to the target
// (`download_part_path`); each piece is added to the task's `done`. Once the
// body is complete and the part file is closed without an error it is renamed
// over the target and given the Drive modified time.
//
// One call downloads once: retrying, skipping, logging and counting `ok` are
// the caller's. After any failure `done` is back where it was before the call.
//
// Failures: the parent folder cannot be made, the part file cannot be created,
// written, closed or renamed (system text, plain); the request routine's own
// failures (plain, or as the token broker marks them); any final reply outside
// 2xx (Fatal, google_error_text of the status and body; no part file made);
// the body breaking off or stalling for an hour, or a reply with no bytes for
// a file Drive lists with a size ("Rớt mạng khi tải {name}: {}", plain); the
// task cancelled ("Đã huỷ"); an item without an id (Fatal, nothing sent).
// No failure leaves the part file behind.
//
// The hour is a limit on a stall (nothing received for that long), not on the
// whole exchange, so a large file on a slow link can still arrive.
//
// Threads: blocks the calling thread; many calls run at once on their own files.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// No byte moving for this long fails one attempt.
inline constexpr std::chrono::seconds kDownloadStall{3600};

// An error reply's body is kept only this far: enough for Google's JSON.
inline constexpr std::size_t kErrorBodyCap = 64 * 1024;

// The part file of a download: the target with ".part" after its extension
// ("report.pdf.part"); a name without one (README, .config) gets a dot and
// ".part" ("README..part").
std::filesystem::path download_part_path(const std::filesystem::path& target);

// The request address of `item`: its export, or its content.
std::string download_url(const GoogleClient& client, const Item& item);

Result<void> download_drive_file(const GoogleClient& client, Task& task, const Item& item,
                                 const std::filesystem::path& target);

}  // namespace brimvale
