#include "core/pack/write_zip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/pack/out_file.hpp"
#include "core/pack/zip_writer.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kCopyBuffer = 8192;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error pack_error(const LocalFile& f, std::string cause) {
  return Error::with_cause_text(fmt::format("Lỗi khi nén {}", f.rel), std::move(cause));
}

}  // namespace

Result<void> write_zip(const std::vector<LocalFile>& files, const std::string& out,
                       std::uint32_t level, const CancelToken& cancel,
                       std::atomic<std::uint64_t>& done) {
  auto file = OutFile::create(out, kOutBuffer);
  if (!file) {
    return fail(Error::with_cause_text(fmt::format("Không tạo được {}", out),
                                       os_error_text(file.error())));
  }
  ZipWriter zip(std::move(*file));
  auto buf = std::make_unique<std::uint8_t[]>(kCopyBuffer);

  for (const LocalFile& f : files) {
    if (cancel.cancelled()) return fail_cancelled();
    if (auto r = zip.start_entry(f.rel, zip_entry_options(f.rel, f.size, level, f.mtime)); !r) {
      return r;
    }
    Fd src{::open(f.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (src.fd < 0) {
      return fail(Error::with_cause_text(fmt::format("Không đọc được {}", f.path.string()),
                                         os_error_text(errno)));
    }
    for (;;) {
      if (cancel.cancelled()) return fail(pack_error(f, cancelled_error().message()));
      long n = read_retry(src.fd, buf.get(), kCopyBuffer);
      if (n < 0) return fail(pack_error(f, os_error_text(errno)));
      if (n == 0) break;
      done.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      if (auto r = zip.write(buf.get(), static_cast<std::size_t>(n)); !r) {
        return fail(pack_error(f, r.error().text()));
      }
    }
    if (auto r = zip.end_entry(); !r) return fail(pack_error(f, r.error().text()));
  }
  return zip.finish();
}

}  // namespace brimvale
