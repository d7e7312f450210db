// copy_to_nas: one local file copied to one path in a NAS folder.
//
// The bytes go into "<target>.part" next to the target (written by PartFile:
// created exclusively without following a link; when that name is already
// someone else's file, or too long for a name, the hidden form is used), in
// blocks of 1 MiB with a look at the task's cancellation before each block,
// and the part file is renamed over the target only once it is complete (and
// closed without an error: network file systems report failed writes there).
// Where the kernel and both file systems allow it the blocks move with
// copy_file_range, so a copy inside one file system, or to an NFS or SMB
// share, can be done by the kernel or the server; otherwise with read and
// write through one 1 MiB buffer. A modification time is set on the part file
// before it is closed (PartFile::set_time), so the target never shows the
// time of the copy; a time before 1970, or 0, is a time like any other. The
// copy does not fsync: the job flushes each target file system once at its
// end (FlushTargets).
//
// It copies once: retrying, skipping, counting and logging are the caller's.
// It moves no counter of the task; callers add the returned size to `done`.
//
// Failures (all plain): the parent folder cannot be made (system text); the
// source cannot be opened ("Không đọc được {source}: {}"); the part file cannot
// be created ("Không ghi được {target}: {}"); a symbolic link at the part
// file's or the target's name ("Không ghi được {target}: {link} là liên kết",
// the link left as it was); reading, writing, closing or renaming fails
// (system text); cancelled ("Đã huỷ"). No failure leaves the part file behind,
// and the target is never touched before the rename. Whether the source
// changed while it was read is the caller's to ask (source_unchanged).
//
// copy_into_folder is the same copy into a folder the caller holds open (the
// NAS upload opens each folder once, see NasFolders); copy_to_part stops
// before the rename, for a caller that puts the file in place itself (the
// sync, through its trash).
//
// Threads: blocks the calling thread; copies run in parallel on their own files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/job_temp.hpp"
#include "core/lib/local_file.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

// The part-file name of a NAS copy: the target's name followed by ".part".
std::string nas_part_name(std::string_view name);

// Copies `source` to `target`; `mtime`, when given, becomes the target's
// modification time (a failure to set it is ignored), else it keeps the time
// of the copy. Returns the bytes copied.
Result<std::uint64_t> copy_to_nas(const std::filesystem::path& source,
                                  const std::filesystem::path& target, std::optional<std::int64_t> mtime,
                                  const Task& task);


// Where copy_into_folder writes: the file `name` (one component) in the
// folder open as `dir`; `shown` is the target as the texts name it.
struct NasDest {
  int dir = -1;
  std::string name;
  std::filesystem::path shown;
  // `dir` itself when the caller holds it in shared hands: the part then
  // needs no descriptor of its own.
  std::shared_ptr<const UniqueFd> held;
};

// What copy_into_folder copied: the bytes, and the source as it was when
// opened (before any byte was read), to compare with it afterwards.
struct NasCopied {
  std::uint64_t bytes = 0;
  struct stat source {};
};



// copy_to_nas without making folders: `to.dir` must exist.
Result<NasCopied> copy_into_folder(const std::filesystem::path& source, const NasDest& to,
                                   std::optional<std::int64_t> mtime, const Task& task);

// The copy written, timed and closed under `part_name` in `to.dir` (the
// writer's hidden form when empty or taken), not yet published. `parts`,
// when given, notes the part file as soon as it is made (JobParts).
struct NasStaged {
  PartFile part;
  NasCopied copied;
  UniqueFd source_fd;  // the source, still open
};

// A copy whose source still shows the size and modification time it had when
// it was opened, and which holds that many bytes; otherwise the source was
// written to while it was read ("Tệp {source} thay đổi trong lúc sao chép").
// Looked at through the source's own descriptor, not its path.
Result<void> source_unchanged(const std::filesystem::path& source, const NasStaged& staged);
Result<NasStaged> copy_to_part(const std::filesystem::path& source, const NasDest& to, std::string_view part_name,
                               std::optional<std::int64_t> mtime, const Task& task, JobParts* parts = nullptr);

}  // namespace brimvale
