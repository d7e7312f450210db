/*
 * Copies a file into numbered parts through OutFile in 1 MiB reads, checking cancel before each
 * read and counting bytes into progress; the input is unlinked only after every part is closed, so
 * an early return leaves it and any finished parts on disk.
 */
#include "core/pack/split.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/pack/out_file.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kBuffer = 1 << 20;

}  // namespace

std::string split_part_name(const std::string& path, std::uint64_t n) {
  return fmt::format("{}.{:03}", path, n);
}

Result<std::vector<SplitPart>> split_file(const std::string& path, std::uint64_t part_size,
                                          std::atomic<std::uint64_t>& progress,
                                          const CancelToken& cancel) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_fail(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A part size of 0, or one at least the file's size, returns the input as its only part with
  // temp false; an empty file does too.
  if (part_size == 0 || part_size >= size) return std::vector<SplitPart>{{path, false}};

  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  auto buf = std::make_unique<std::uint8_t[]>(kBuffer);

  std::vector<SplitPart> parts;
  std::uint64_t remaining = size;
  for (std::uint64_t n = 1;; ++n) {
    std::string name = split_part_name(path, n);
    auto part = OutFile::create(name, kBuffer);
    if (!part) return os_fail(part.error());
    // For 2.5 MiB in 1 MiB parts the lengths are 1, 1 and 0.5 MiB; the third takes all that
    // remains, so the loop ends.
    const std::uint64_t len = std::min(part_size, remaining);
    for (std::uint64_t copied = 0; copied < len;) {
      if (cancel.cancelled()) return fail_cancelled();
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len - copied, kBuffer));
      long r = read_retry(in, buf.get(), want);
      if (r < 0) return os_fail(errno);
      // End of file before the size stat reported means the file shrank meanwhile.
      if (r == 0) return fail("Tệp bị cắt ngắn khi chia");
      if (int err = part->write(buf.get(), static_cast<std::size_t>(r))) return os_fail(err);
      progress.fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
      copied += static_cast<std::uint64_t>(r);
    }
    if (int err = part->close()) return os_fail(err);
    parts.push_back({std::move(name), true});
    if (len == remaining) break;
    remaining -= len;
  }
  ::unlink(path.c_str());  // the parts are what counts now; a leftover input is harmless
  return parts;
}

}  // namespace brimvale
