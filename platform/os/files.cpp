#include "platform/os/files.hpp"

#include "platform/os/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>

namespace brimvale {

namespace {

// The folder part of `file`, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto dir = file.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::string temp_prefix(const std::filesystem::path& file) {
  return "." + file.filename().string() + ".tmp-";
}

// Writes of one file by this process go one at a time, so that step 1 may
// remove this process's own temporary name without cutting into a running
// write of the same file.
class WriteGate {
 public:
  explicit WriteGate(std::string key) : key_(std::move(key)) {
    std::unique_lock lock(mu());
    cv().wait(lock, [&] { return !busy().contains(key_); });
    busy().insert(key_);
  }
  ~WriteGate() {
    {
      std::lock_guard lock(mu());
      busy().erase(key_);
    }
    cv().notify_all();
  }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& busy() {
    static std::set<std::string> s;
    return s;
  }
  std::string key_;
};

// Step 1 of a write: unlinks "{prefix}{pid}" entries of the folder whose
// process has gone, and this process's own. Best effort: a leftover that
// cannot be removed is left for the exclusive create to report.
void remove_leftovers(const std::filesystem::path& dir, const std::string& prefix) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    std::string_view digits = name.substr(prefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    if (pid == self || process_gone(pid)) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return os_fail(errno);
  return {};
}

Result<UniqueFd> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_fail(errno);
  return UniqueFd(fd);
}

Result<std::optional<UniqueFd>> lock_folder(const std::filesystem::path& dir) {
  UniqueFd fd;
  {
    int raw;
    do {
      raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_fail(errno);
    fd = UniqueFd(raw);
  }
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::optional<UniqueFd>(std::move(fd));
  if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
  return os_fail(errno);
}

int open_folder_at(int dir, const char* name, bool create, int flags) {
  for (int tries = 0;; ++tries) {
    const int fd = ::openat(dir, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == ENOTDIR) {
      // A link to something that is not a folder also answers ENOTDIR.
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -ELOOP;
    }
    if (e != ENOENT || !create || tries > 3) return -e;
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return -errno;
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
  auto fd = open_no_follow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return Unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return os_fail(EFBIG);

  // The size is only a hint (the file may grow while it is read): read until
  // the end, but never past the cap.
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_bytes) return os_fail(EFBIG);
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd->get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return os_fail(EFBIG);
  out.resize(got);
  return out;
}

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& file, pid_t pid) {
  return folder_of(file) / (temp_prefix(file) + std::to_string(pid));
}

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view text) {
  if (file.filename().empty()) return os_fail(EISDIR);
  const std::filesystem::path dir = folder_of(file);
  std::error_code ec;
  const auto key = std::filesystem::absolute(file, ec).lexically_normal().string();
  WriteGate one_writer(ec ? file.string() : key);

  remove_leftovers(dir, temp_prefix(file));
  const std::filesystem::path tmp = atomic_write_temp_path(file, ::getpid());
  auto out = open_no_follow(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out) return Unexpected(out.error());

  auto written = write_all(out->get(), text);
  if (written && ::fsync(out->get()) != 0) written = os_fail(errno);
  if (written) written = out->close();
  if (written && ::rename(tmp.c_str(), file.c_str()) != 0) written = os_fail(errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }

  // The rename is durable only once the folder's entry is on disk. A file
  // system that cannot flush a folder (EINVAL) has nothing more to do.
  // (The folder itself may be reached through a link; that is the user's.)
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_fail(errno);
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return os_fail(errno);
  return {};
}

Result<void> keep_aside(const std::filesystem::path& file, const std::filesystem::path& aside) {
  // Linked under the temporary name first, so `aside` is replaced in one step.
  const auto tmp = atomic_write_temp_path(aside, ::getpid());
  ::unlink(tmp.c_str());
  if (::link(file.c_str(), tmp.c_str()) == 0) {
    if (::rename(tmp.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return os_fail(err);
    }
    return {};
  }
  const int err = errno;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP) return os_fail(err);
  auto bytes = read_file_capped(file, kStoredFileMaxBytes);
  if (!bytes) return Unexpected(bytes.error());
  return write_file_atomically(aside, *bytes);
}

}  // namespace brimvale
