/*
 * at_open notes from fstat whether the descriptor is a regular file, its modification time and the
 * listed size; at_end fstats again and compares those, plus the bytes read, so any difference
 * becomes source_changed_error.
 */
#include "core/pack/source_watch.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brimvale {

namespace {

std::int64_t ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

Error source_changed_error(const LocalFile& f) {
  return Error(fmt::format("Tệp {} thay đổi trong lúc nén", utf8_lossy(f.path.native())));
}

Result<SourceWatch> SourceWatch::at_open(int fd, const LocalFile& f) {
  SourceWatch w;
  struct stat st {};
  // A failed fstat or a non-regular file gives an unwatched result that at_end always passes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return w;
  w.regular_ = true;
  w.listed_ = f.size;
  w.mtime_ns_ = ns_of(st);
  if (static_cast<std::uint64_t>(st.st_size) != f.size) return fail(source_changed_error(f));
  return w;
}

Result<void> SourceWatch::at_end(int fd, const LocalFile& f, std::uint64_t read, std::uint64_t wanted) const {
  if (!regular_) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != listed_ || ns_of(st) != mtime_ns_ ||
      read != wanted) {
    return fail(source_changed_error(f));
  }
  return {};
}

}  // namespace brimvale
