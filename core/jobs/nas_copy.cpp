#include "core/jobs/nas_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/google/export.hpp"
#include "core/lib/local_file.hpp"
#include "platform/os/files.hpp"
#include "core/task/runner.hpp"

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

}  // namespace

std::filesystem::path nas_part_path(const std::filesystem::path& target) {
  return std::filesystem::path(target.native() + ".part");
}

Result<std::uint64_t> copy_to_nas(const std::filesystem::path& source,
                                  const std::filesystem::path& target, std::int64_t mtime,
                                  const Task& task) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(os_error_text(ec)));
  }
  const std::filesystem::path part = nas_part_path(target);

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return fail(read_error(source, errno));
  UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!out) return fail(write_error(target, errno));

  struct stat st{};
  const bool regular = ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
  // copy_file_range only between regular files; it is given up for good at the
  // first sign that this pair does not support it.
  bool by_kernel = regular;
  std::unique_ptr<char[]> buf;
  std::uint64_t count = 0;

  for (;;) {
    if (task.cancel.cancelled()) {
      out.reset();
      ::unlink(part.c_str());
      return fail(cancelled_error());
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

  if (auto c = out.close(); !c) return Unexpected(std::move(c.error()));
  if (::rename(part.c_str(), target.c_str()) != 0) return fail(Error(os_error_text(errno)));
  if (mtime > 0) (void)set_mtime(target, mtime);
  return count;
}

}  // namespace brimvale
