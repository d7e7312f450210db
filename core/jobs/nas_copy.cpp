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
#include "platform/os/part_file.hpp"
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

}  // namespace

std::string nas_part_name(std::string_view name) { return std::string(name) + ".part"; }

Result<std::uint64_t> copy_to_nas(const std::filesystem::path& source,
                                  const std::filesystem::path& target, std::optional<std::int64_t> mtime,
                                  const Task& task) {
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(write_error(target, ec.value()));
  UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(write_error(target, errno));
  auto copied = copy_into_folder(source, NasDest{dir.get(), target.filename().native(), target}, mtime, task);
  if (!copied) return fail(std::move(copied.error()));
  return copied->bytes;
}

Result<void> source_unchanged(const std::filesystem::path& source, const NasStaged& staged) {
  const NasCopied& copied = staged.copied;
  const struct stat& before = copied.source;
  struct stat after {};
  if (!staged.source_fd || ::fstat(staged.source_fd.get(), &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
      static_cast<std::uint64_t>(before.st_size) != copied.bytes) {
    return fail(fmt::format("Tệp {} thay đổi trong lúc sao chép", utf8_lossy(source.native())));
  }
  return {};
}

Result<NasCopied> copy_into_folder(const std::filesystem::path& source, const NasDest& to,
                                   std::optional<std::int64_t> mtime, const Task& task) {
  auto staged = copy_to_part(source, to, nas_part_name(to.name), mtime, task);
  if (!staged) return fail(std::move(staged.error()));
  if (auto put = staged->part.publish(to.name); !put) return fail(publish_error(put.error(), to.shown));
  return staged->copied;
}

Result<NasStaged> copy_to_part(const std::filesystem::path& source, const NasDest& to, std::string_view part_name,
                               std::optional<std::int64_t> mtime, const Task& task, JobParts* parts) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return fail(read_error(source, errno));
  auto made = to.held ? PartFile::create(to.held, part_name) : PartFile::create(to.dir, part_name);
  if (!made) {
    if (made.error().error == ELOOP) return fail(nas_link_error(to.shown, to.shown.parent_path() / made.error().name));
    return fail(write_error(to.shown, made.error().error));
  }
  if (parts) parts->note(to.dir, made->name(), to.shown.parent_path(), made->fd());
  NasStaged staged{std::move(*made), {}, {}};
  PartFile& part = staged.part;
  const int out = part.fd();

  struct stat& st = staged.copied.source;
  const bool regular = ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
  // copy_file_range only between regular files; it is given up for good at the
  // first sign that this pair does not support it.
  bool by_kernel = regular;
  std::unique_ptr<char[]> buf;
  std::uint64_t& count = staged.copied.bytes;

  for (;;) {
    if (task.cancel.cancelled()) return fail_cancelled();  // the part goes with `staged`
    if (by_kernel) {
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out, nullptr, kBlock, 0);
      if (n > 0) {
        count += static_cast<std::uint64_t>(n);
        // The size the file showed is copied: a file that grew meanwhile is
        // caught by the caller's source_unchanged.
        if (st.st_size > 0 && count >= static_cast<std::uint64_t>(st.st_size)) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !range_copy_unsupported(errno)) return fail(write_error(to.shown, errno));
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
      return fail(read_error(source, errno));
    }
    if (n == 0) break;
    if (auto w = part.write(std::string_view(buf.get(), static_cast<std::size_t>(n))); !w) {
      return fail(write_error(to.shown, w.error().error));
    }
    count += static_cast<std::uint64_t>(n);
  }

  if (mtime) (void)part.set_time(*mtime);  // a failure leaves the time of the copy
  if (auto c = part.close(); !c) return fail(write_error(to.shown, c.error().error));
  staged.source_fd = std::move(in);
  return staged;
}

}  // namespace brimvale
