// download_drive_file: one Drive file written to one local path.
//
// The request is the file's content (alt=media), or the export for the four
// Google-native kinds that export_type knows; the extension of an exported
// file is already part of `target` (the caller adds it). The reply body is
// streamed, piece by piece as it arrives, into a part file next to the target
// (`download_part_name`, written by PartFile: created exclusively without
// following a link, the hidden form when that name is someone else's file);
// each piece is added to the task's `done`. Once the body is complete the part
// file is given the Drive modified time, closed without an error and renamed
// over the target (a regular file there is replaced, a link refused).
//
// One call downloads once: retrying, skipping, logging and counting `ok` are
// the caller's. After any failure `done` is back where it was before the call.
//
// Failures: the parent folder cannot be made, the part file cannot be created,
// written, closed or renamed (system text, plain); a link at the part or the
// target name ("Không ghi được {target}: {link} là liên kết", plain); the request routine's own
// failures (plain, or as the token broker marks them); any final reply outside
// 2xx (Fatal, google_error_text of the status and body; no part file made);
// the body breaking off or stalling for an hour, or a reply with no bytes or
// another number of bytes than Drive lists for the file ("Rớt mạng khi tải
// {name}: {}", plain, so the attempt is made again); the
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
#include <optional>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "core/lib/job_temp.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

// No byte moving for this long fails one attempt.
inline constexpr std::chrono::seconds kDownloadStall{3600};

// An error reply's body is kept only this far: enough for Google's JSON.
inline constexpr std::size_t kErrorBodyCap = 64 * 1024;

// The part file's name of a download: the target's name with ".part" after its
// extension ("report.pdf.part"); a name without one (README, .config) gets a
// dot and ".part" ("README..part").
std::string download_part_name(std::string_view name);

// The failure of a whole download whose body brought `received` bytes where
// Drive lists the file with another size (none for exports and files listed
// without a size); the bundle's in-memory fetch keeps the same rule.
std::optional<Error> body_size_error(const Item& item, std::uint64_t received);

// `parts`, when given, notes each part file made (JobParts).
Result<void> download_drive_file(const GoogleClient& client, Task& task, const Item& item,
                                 const std::filesystem::path& target, JobParts* parts = nullptr);

// The same into the folder open as `dir` (its parents neither made nor
// walked), as the file `name`; `shown` is the target as texts name it. A
// link at the part or the final name fails the call ("Không ghi được
// {shown}: {link} là liên kết", final) and stays as it was.
// With `hidden_part` the part takes the writer's hidden name at once (the
// usual one is another file's name).
Result<void> download_drive_file_at(const GoogleClient& client, Task& task, const Item& item, int dir,
                                    const std::string& name, const std::filesystem::path& shown,
                                    bool hidden_part = false, JobParts* parts = nullptr);

// The download itself, left as a complete, closed part file for the caller
// to publish (the sync puts it in place through its trash); `bytes` were
// added to `done` and are the caller's to take back if the publish fails.
struct DownloadedPart {
  PartFile part;
  std::uint64_t bytes = 0;
};
Result<DownloadedPart> download_to_part(const GoogleClient& client, Task& task, const Item& item, int dir,
                                        std::string_view part_name, const std::filesystem::path& shown,
                                        JobParts* parts = nullptr);

}  // namespace brimvale
