// Files on disk: owned descriptors, no-follow opens, reading a stored file
// with a size cap, and replacing a file atomically.
//
// These are the only ways the program reads and writes its own stored files
// (cfg.json, sync.json, state files): a stored file is trusted only when it is
// a regular file of sane size, and a rewrite never leaves a torn file behind,
// even when the process is killed in the middle of it.
//
// Functions only; any thread. Errors carry the system's text alone
// ("No such file or directory (os error 2)"); callers wrap it in their own
// message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

// One open file descriptor, closed when the value goes. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports the close's failure (a late write error on some
  // file systems shows up only here).
  Result<void> close();

 private:
  int fd_ = -1;
};

// open(2) that never follows a symbolic link at the last component (the call
// fails with ELOOP instead) and never leaks the descriptor into a child
// process: O_NOFOLLOW | O_CLOEXEC are added to `flags`.
Result<UniqueFd> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

// An exclusive lock (flock) on the folder `dir` itself (nothing is written
// into it), held for as long as the descriptor stays open, so until the
// process ends, however it ends. nullopt when another open of the folder
// holds it; the system's text when the folder cannot be opened.
Result<std::optional<UniqueFd>> lock_folder(const std::filesystem::path& dir);

// The folder `name` (one component) inside the open folder `dir`, opened with
// O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC and `flags` (O_RDONLY or O_PATH). With
// `create` a missing folder is made first (one another writer makes meanwhile
// is fine). Returns the descriptor, or minus the errno: -ELOOP when `name` is
// a symbolic link (to a folder or not), -ENOTDIR when it is another non-folder.
int open_folder_at(int dir, const char* name, bool create, int flags);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

// The cap for the program's stored settings and state files: far above any
// real one, small enough that a planted huge file costs nothing.
inline constexpr std::size_t kStoredFileMaxBytes = 4u << 20;

// The whole content of `path` when it is a regular file of at most
// `max_bytes` bytes. Opened without following a link and without blocking
// (a FIFO at the name never hangs the caller); the file type is checked on
// the open descriptor, so nothing can be swapped in between the check and the
// read. A directory fails with EISDIR's text, any other non-regular file with
// "not a regular file", a larger file with EFBIG's text.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// The temporary name a write of `file` by process `pid` uses:
// "{folder}/.{name}.tmp-{pid}". The pattern is fixed so that a later write can
// find and remove what a killed write left behind.
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& file, pid_t pid);

// Replaces `file` with `text` so that a reader (or the next start after a
// crash) sees either the old content or the new, never a torn one:
//   1. leftovers of killed writes of `file` are removed (the temporary names
//      of processes that no longer exist, and this process's own);
//   2. the temporary file is created in the same folder, exclusively and
//      without following a link, mode 0600 (whatever is planted at the name
//      between steps 1 and 2 makes the write fail; it is never written
//      through);
//   3. the text is written and flushed to disk (fsync);
//   4. the temporary file is renamed over `file`, and the folder flushed so
//      the rename itself survives a power cut.
// The new file has mode 0600. Writes of one file by this process are
// serialised; writes of different files run in parallel. On failure the
// temporary file is removed and `file` is untouched.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view text);

// Keeps what is at `file` under the name `aside` (replacing an older one), for
// a stored file about to be rewritten that did not read: by a hard link, so a
// file of any kind keeps its exact bytes, even one this process may not read;
// where the file system has no hard links, by a copy of a regular file's
// bytes (up to kStoredFileMaxBytes), written like write_file_atomically.
// Nothing at `file` is fine. A folder at `file` cannot be kept and fails.
Result<void> keep_aside(const std::filesystem::path& file, const std::filesystem::path& aside);

}  // namespace brimvale
