#include "core/jobs/nas_copy.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/lib/local_file.hpp"
#include "core/task/runner.hpp"
#include "platform/os/files.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kBlock = 1 << 20;

// Why copy_file_range cannot serve this pair of files: the kernel, one of the
// file systems or the kind of file does not support it. Other errors are real
// read or write failures.
bool range_copy_unsupported(int e) {
  return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP ||
         e == EBADF || e == ETXTBSY;
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Renames the finished part file over the target.
Result<void> put_part(const NasDest& to, const std::string& part) {
  if (to.no_links) {
    // The usual case, a new name, needs no look at the target first; any
    // refusal (the name is taken, or the file system has no such rename)
    // goes the long way.
    if (::renameat2(to.dir, part.c_str(), to.dir, to.name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (is_link_at(to.dir, to.name)) {
      ::unlinkat(to.dir, part.c_str(), 0);
      return fail(nas_link_error(to.shown, to.shown));
    }
  }
  if (::renameat(to.dir, part.c_str(), to.dir, to.name.c_str()) != 0) return fail(Error(os_error_text(errno)));
  return {};
}

}  // namespace

std::filesystem::path nas_part_path(const std::filesystem::path& target) {
  return std::filesystem::path(target.native() + ".part");
}

Error nas_link_error(const std::filesystem::path& target, const std::filesystem::path& link) {
  return Error(fmt::format("Không ghi được {}: {} là liên kết", utf8_lossy(target.native()), utf8_lossy(link.native())));
}

Result<std::uint64_t> copy_to_nas(const std::filesystem::path& source,
                                  const std::filesystem::path& target, std::int64_t mtime,
                                  const Task& task) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(os_error_text(ec)));
  }
  auto copied = copy_into_folder(source, NasDest{AT_FDCWD, target.native(), target, false}, mtime, task);
  if (!copied) return fail(std::move(copied.error()));
  return copied->bytes;
}

Result<NasCopied> copy_into_folder(const std::filesystem::path& source, const NasDest& to, std::int64_t mtime,
                                   const Task& task) {
  const std::string part = to.name + ".part";

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return fail(read_error(source, errno));
  const int no_follow = to.no_links ? O_NOFOLLOW : 0;
  UniqueFd out(::openat(to.dir, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | no_follow, 0666));
  if (!out) {
    const int e = errno;
    if (to.no_links && e == ELOOP) {
      if (is_link_at(to.dir, to.name)) return fail(nas_link_error(to.shown, to.shown));
      if (is_link_at(to.dir, part)) return fail(nas_link_error(to.shown, nas_part_path(to.shown)));
    }
    return fail(write_error(to.shown, e));
  }

  NasCopied done;
  struct stat& st = done.source;
  const bool regular = ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
  // copy_file_range only between regular files; it is given up for good at the
  // first sign that this pair does not support it.
  bool by_kernel = regular;
  std::unique_ptr<char[]> buf;
  std::uint64_t& count = done.bytes;

  for (;;) {
    if (task.cancel.cancelled()) {
      out.reset();
      ::unlinkat(to.dir, part.c_str(), 0);
      return fail_cancelled();
    }
    if (by_kernel) {
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kBlock, 0);
      if (n > 0) {
        count += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !range_copy_unsupported(errno)) return fail(Error(os_error_text(errno)));
      // An end (0) is believed once the size the file showed has been copied;
      // short of that it is confirmed by read: some file systems (proc-like
      // ones, some FUSE mounts) answer 0 to copy_file_range before the end.
      // Both offsets are where the kernel left them, so read/write carries on.
      if (n == 0 && st.st_size > 0 && count >= static_cast<std::uint64_t>(st.st_size)) break;
      by_kernel = false;
    }
    if (!buf) buf.reset(new char[kBlock]);
    const ssize_t n = ::read(in.get(), buf.get(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error_text(errno)));
    }
    if (n == 0) break;
    if (auto w = write_all(out.get(), std::string_view(buf.get(), static_cast<std::size_t>(n))); !w) {
      return Unexpected(std::move(w.error()));
    }
    count += static_cast<std::uint64_t>(n);
  }

  if (mtime > 0) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0}};
    (void)::futimens(out.get(), times);  // a failure leaves the time of the copy
  }
  if (auto c = out.close(); !c) return Unexpected(std::move(c.error()));
  if (auto put = put_part(to, part); !put) return Unexpected(std::move(put.error()));
  return done;
}

}  // namespace brimvale
