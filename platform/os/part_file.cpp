#include "platform/os/part_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace brimvale {

namespace {

// Hidden part names tried before giving up (each one taken means another
// writer or a leftover holds it; running out means something is wrong).
constexpr int kHiddenTries = 100;
constexpr std::size_t kCopyBlock = 1 << 20;

std::atomic<std::uint64_t> g_hidden{0};

// This process's id, asked of the kernel once (a hidden name is made for
// every synced file); a forked child asks again, so its names are its own.
std::atomic<pid_t> g_pid{0};

pid_t own_pid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int registered = ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
  (void)registered;
  pid = ::getpid();
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

// What is at `name` in `dir`, not following a link: 0 for nothing there,
// else the file type bits; -1 for a failed look.
int kind_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return static_cast<int>(st.st_mode & S_IFMT);
  return errno == ENOENT ? 0 : -1;
}

int open_exclusive(int dir, const std::string& name, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Hard links refused by this file system (or for this file), as opposed to
// a real failure such as a full disk.
bool no_hard_link(int e) {
  return e == EPERM || e == EXDEV || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

// Copies the regular file `from` in `dir` to a new file `to` in `trash`
// (exclusively), keeping its mode and times; 0 or the errno.
int copy_into(int dir, const std::string& from, int trash, const std::string& to) {
  UniqueFd in(::openat(dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EOPNOTSUPP;
  UniqueFd out(open_exclusive(trash, to, st.st_mode & 07777));
  if (!out) return errno;
  std::unique_ptr<char[]> buf(new char[kCopyBlock]);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.get(), kCopyBlock);
    if (n < 0 && errno == EINTR) continue;
    int e = 0;
    if (n < 0) e = errno;
    if (n > 0) {
      if (auto w = write_all(out.get(), std::string_view(buf.get(), static_cast<std::size_t>(n))); !w) e = EIO;
    }
    if (e != 0) {
      out.reset();
      ::unlinkat(trash, to.c_str(), 0);
      return e;
    }
    if (n == 0) break;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.get(), times);
  if (auto c = out.close(); !c) {
    const int e = errno != 0 ? errno : EIO;
    ::unlinkat(trash, to.c_str(), 0);
    return e;
  }
  return 0;
}

}  // namespace

std::string hidden_part_name(pid_t pid, std::uint64_t n) { return fmt::format(".brimvale-{}-{}.part", pid, n); }

bool is_hidden_part_name(std::string_view name) {
  constexpr std::string_view kHead = ".brimvale-";
  constexpr std::string_view kTail = ".part";
  if (!name.starts_with(kHead) || !name.ends_with(kTail) || name.size() <= kHead.size() + kTail.size()) return false;
  const std::string_view mid = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const std::size_t dash = mid.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == mid.size()) return false;
  for (std::size_t i = 0; i < mid.size(); ++i) {
    if (i != dash && (mid[i] < '0' || mid[i] > '9')) return false;
  }
  return true;
}

std::string part_fault_text(const PartFile::Fault& f) { return os_error_text(f.error); }

PartFile::PartFile(PartFile&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), name_(std::exchange(o.name_, std::string())) {}

PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    discard();
    dir_ = std::move(o.dir_);
    fd_ = std::move(o.fd_);
    name_ = std::exchange(o.name_, std::string());
  }
  return *this;
}

PartFile::~PartFile() { discard(); }

PartFile::Expected<PartFile> PartFile::create(int dir, std::string_view part_name, mode_t mode) {
  auto own = std::make_shared<UniqueFd>(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!*own) return std::unexpected(Fault{errno, std::string(part_name)});
  return create(std::move(own), part_name, mode);
}

PartFile::Expected<PartFile> PartFile::create(std::shared_ptr<const UniqueFd> dir, std::string_view part_name,
                                              mode_t mode) {
  PartFile p;
  p.dir_ = std::move(dir);
  if (!p.dir_ || !*p.dir_) return std::unexpected(Fault{EBADF, std::string(part_name)});
  if (!part_name.empty() && part_name.size() <= kNameMaxBytes) {
    std::string name(part_name);
    const int fd = open_exclusive(p.dir_->get(), name, mode);
    if (fd >= 0) {
      p.fd_.reset(fd);
      p.name_ = std::move(name);
      return p;
    }
    const int e = errno;
    if (e == EEXIST) {
      if (kind_at(p.dir_->get(), name) == S_IFLNK) return std::unexpected(Fault{ELOOP, std::move(name)});
      // Someone else's file under our part name: it stays, we go elsewhere.
    } else if (e != ENAMETOOLONG) {
      return std::unexpected(Fault{e, std::move(name)});
    }
  }
  for (int tries = 0; tries < kHiddenTries; ++tries) {
    std::string name = hidden_part_name(own_pid(), g_hidden.fetch_add(1));
    const int fd = open_exclusive(p.dir_->get(), name, mode);
    if (fd >= 0) {
      p.fd_.reset(fd);
      p.name_ = std::move(name);
      return p;
    }
    if (errno != EEXIST) return std::unexpected(Fault{errno, std::move(name)});
  }
  return std::unexpected(Fault{EEXIST, std::string(part_name)});
}

PartFile::Expected<PartFile> PartFile::adopt(int dir, std::string_view name) {
  PartFile p;
  auto own = std::make_shared<UniqueFd>(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!*own) return std::unexpected(Fault{errno, std::string(name)});
  p.dir_ = std::move(own);
  p.name_ = std::string(name);
  return p;
}

PartFile::Expected<void> PartFile::write(std::string_view bytes) {
  if (auto w = write_all(fd_.get(), bytes); !w) {
    return std::unexpected(Fault{errno != 0 ? errno : EIO, name_});
  }
  return {};
}

PartFile::Expected<void> PartFile::set_time(std::int64_t unix_seconds) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = static_cast<time_t>(unix_seconds), .tv_nsec = 0}};
  if (::futimens(fd_.get(), times) != 0) return std::unexpected(Fault{errno, name_});
  return {};
}

PartFile::Expected<std::int64_t> PartFile::kept_time() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(Fault{errno, name_});
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

PartFile::Expected<void> PartFile::sync() {
  if (::fdatasync(fd_.get()) != 0) return std::unexpected(Fault{errno, name_});
  return {};
}

PartFile::Expected<void> PartFile::close() {
  if (!fd_) return {};
  const int fd = fd_.release();
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(Fault{errno, name_});
  return {};
}

void PartFile::discard() {
  fd_.reset();
  if (!name_.empty() && dir_) ::unlinkat(dir_->get(), name_.c_str(), 0);
  name_.clear();
}

void PartFile::keep() {
  fd_.reset();
  name_.clear();
}

std::unexpected<PartFile::Fault> PartFile::drop(int error, const std::string& final_name) {
  discard();
  return std::unexpected(Fault{error, final_name, true});
}

PartFile::Expected<void> PartFile::close_or_drop() {
  auto c = close();
  if (!c) discard();
  return c;
}

PartFile::Expected<void> PartFile::rename_checked(const std::string& final_name, bool replace) {
  if (auto c = close_or_drop(); !c) return c;
  const int dir = dir_->get();
  auto failed = [&](int e) { return drop(e, final_name); };
  // The usual case, a new name, needs no look first.
  if (::renameat2(dir, name_.c_str(), dir, final_name.c_str(), RENAME_NOREPLACE) == 0) {
    name_.clear();
    return {};
  }
  const int e = errno;
  // EINVAL: a file system without RENAME_NOREPLACE; look, then rename.
  if (e != EEXIST && e != EINVAL) return failed(e);
  const int kind = kind_at(dir, final_name);
  if (kind == S_IFLNK) return failed(ELOOP);
  if (kind == S_IFDIR) return failed(EISDIR);
  if (kind != 0 && !replace) return failed(EEXIST);
  if (::renameat(dir, name_.c_str(), dir, final_name.c_str()) != 0) return failed(errno);
  name_.clear();
  return {};
}

PartFile::Expected<void> PartFile::publish(std::string_view final_name) {
  return rename_checked(std::string(final_name), true);
}

PartFile::Expected<void> PartFile::publish_new(std::string_view final_name) {
  return rename_checked(std::string(final_name), false);
}

PartFile::Expected<void> PartFile::publish_replacing(std::string_view final_sv, int trash_dir,
                                                      const std::function<std::string(unsigned)>& trash_name) {
  const std::string final_name(final_sv);
  if (auto c = close_or_drop(); !c) return c;
  const int dir = dir_->get();
  auto failed = [&](int e) -> Expected<void> { return drop(e, final_name); };
  for (int round = 0; round < 4; ++round) {
    const int kind = kind_at(dir, final_name);
    if (kind < 0) return failed(errno);
    if (kind == S_IFLNK) return failed(ELOOP);
    if (kind == S_IFDIR) return failed(EISDIR);
    if (kind == 0) {
      if (::renameat2(dir, name_.c_str(), dir, final_name.c_str(), RENAME_NOREPLACE) == 0) {
        name_.clear();
        return {};
      }
      if (errno == EEXIST) continue;  // taken meanwhile: look again
      if (errno != EINVAL) return failed(errno);
      if (::renameat(dir, name_.c_str(), dir, final_name.c_str()) != 0) return failed(errno);
      name_.clear();
      return {};
    }

    // 1. The old file into the trash, while it keeps its name.
    enum class Kept { linked, copied, none } kept = Kept::none;
    std::string kept_as;
    bool exchange = false;
    for (unsigned n = 1; n < 10000; ++n) {
      kept_as = trash_name(n);
      if (::linkat(dir, final_name.c_str(), trash_dir, kept_as.c_str(), 0) == 0) {
        kept = Kept::linked;
        break;
      }
      const int e = errno;
      if (e == EEXIST) continue;
      if (e == ENOENT && kind_at(dir, final_name) == 0) break;  // gone meanwhile: round again
      if (!no_hard_link(e)) return failed(e);
      exchange = true;
      break;
    }
    if (kept == Kept::none && !exchange) continue;

    if (exchange) {
      // 2'. No hard links here: swap the two names in one step, then move
      // the old file, now under the part's name, into the trash.
      if (::renameat2(dir, name_.c_str(), dir, final_name.c_str(), RENAME_EXCHANGE) == 0) {
        for (unsigned n = 1; n < 10000; ++n) {
          kept_as = trash_name(n);
          if (::renameat2(dir, name_.c_str(), trash_dir, kept_as.c_str(), RENAME_NOREPLACE) == 0) {
            name_.clear();
            return {};
          }
          const int e = errno;
          if (e == EEXIST) continue;
          if (e == EINVAL && kind_at(trash_dir, kept_as) == 0 &&
              ::renameat(dir, name_.c_str(), trash_dir, kept_as.c_str()) == 0) {
            name_.clear();
            return {};
          }
          if (e == EINVAL && kind_at(trash_dir, kept_as) != 0) continue;
          // The old file cannot reach the trash: swap back, so the old
          // file is where it was and the new one is dropped.
          (void)::renameat2(dir, name_.c_str(), dir, final_name.c_str(), RENAME_EXCHANGE);
          return failed(e);
        }
        (void)::renameat2(dir, name_.c_str(), dir, final_name.c_str(), RENAME_EXCHANGE);
        return failed(EEXIST);
      }
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(errno);
      // 2''. Neither links nor exchange: a copy of the old file goes to
      // the trash first, then the new one takes the name.
      for (unsigned n = 1; n < 10000; ++n) {
        kept_as = trash_name(n);
        const int e = copy_into(dir, final_name, trash_dir, kept_as);
        if (e == 0) {
          kept = Kept::copied;
          break;
        }
        if (e != EEXIST) return failed(e);
      }
      if (kept == Kept::none) return failed(EEXIST);
    }

    // 2. The new file over the old one, in one step.
    if (::renameat(dir, name_.c_str(), dir, final_name.c_str()) != 0) {
      const int e = errno;
      ::unlinkat(trash_dir, kept_as.c_str(), 0);  // the old file is still at its name
      return failed(e);
    }
    name_.clear();
    return {};
  }
  return failed(EAGAIN);
}

}  // namespace brimvale
