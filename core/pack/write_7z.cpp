#include "core/pack/write_7z.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/pack/out_file.hpp"
#include "core/pack/sevenz_writer.hpp"
#include "platform/runtime/blocking.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kReadSize = 4096;

}  // namespace

Result<void> write_7z(const std::vector<LocalFile>& files, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel,
                      std::atomic<std::uint64_t>& done) {
  auto file = OutFile::create(out, kOutBuffer);
  if (!file) return fail(action_error("Không tạo được", out, os_error_text(file.error())));
  return write_7z(files, std::move(*file), out, level, cancel, done);
}

Result<void> write_7z(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel, std::atomic<std::uint64_t>& done) {
  if (int err = file.skip_to(32)) {
    return fail(action_error("Không tạo được", out, os_error_text(err)));
  }
  SevenZWriter writer(std::move(file), level);

  for (const LocalFile& f : files) {
    if (cancel.cancelled()) return fail_cancelled();
    std::string name = f.rel;
    std::replace(name.begin(), name.end(), '\\', '/');
    SevenZTimes times = sevenz_times_of(f.path.string());
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return fail(Error::with_cause_text(fmt::format("Không đọc được {}", f.path.string()),
                                         os_error_text(errno)));
    }
    auto read = [&](std::uint8_t* buf, std::size_t n) -> Result<std::size_t> {
      if (cancel.cancelled()) return fail_cancelled();
      long r = read_retry(fd, buf, n);
      if (r < 0) return fail(os_error_text(errno));
      done.fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
      return static_cast<std::size_t>(r);
    };
    auto added = writer.add(name, times, read, kReadSize);
    ::close(fd);
    if (!added) return fail(fmt::format("Lỗi khi nén {}: {}", f.rel, added.error().text()));
  }
  if (auto r = writer.finish(); !r) return fail(fmt::format("Lỗi khi ghi 7z: {}", r.error().text()));
  return {};
}

namespace {

// Runs the writer on the blocking pool and waits for its very end: it holds
// references to the caller's list and counter, so the wait itself is never
// cut short; cancelling stops the writer at its next read instead.
Result<void> on_blocking_pool(const char* name, const std::vector<LocalFile>& files,
                              const std::string& out, std::uint32_t level, const CancelToken& cancel,
                              std::atomic<std::uint64_t>& done) {
  auto job = spawn_blocking(name, [&] { return write_7z(files, out, level, cancel, done); });
  auto r = job.wait(CancelToken());
  if (!r) return fail(r.error());
  return *r;
}

}  // namespace

Result<void> pack_7z_blocking(const std::vector<LocalFile>& files, const std::string& out,
                              std::uint32_t level, const CancelToken& cancel,
                              std::atomic<std::uint64_t>& done) {
  return on_blocking_pool("pack_7z", files, out, level, cancel, done);
}

Result<void> download_7z_blocking(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                                  std::uint32_t level, const CancelToken& cancel) {
  std::atomic<std::uint64_t> unread{0};
  auto job = spawn_blocking("download_7z", [&] { return write_7z(files, std::move(file), out, level, cancel, unread); });
  auto r = job.wait(CancelToken());
  if (!r) return fail(r.error());
  return *r;
}

}  // namespace brimvale
