// SourceWatch: whether a file being packed changed while it was read.
//
// An archive entry is made from a listing (the file's size decides how it is
// cut into blocks and whether ZIP needs its large form) and then from reads
// that may run on several threads. A file written to meanwhile would give an
// entry of no version of it, with every CRC right. So each reader notes the
// file as it stood when opened and asks again once it has read its part: a
// regular file must still show the listed size, the modification time it had
// when opened, and have given exactly the bytes asked of it. Anything else is
// "Tệp {path} thay đổi trong lúc nén" and the archive is not to be published.
//
// Only regular files are watched: a pipe or a device has no size to hold to.
//
// Plain values; one reader each.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "core/lib/scan_local.hpp"
#include "platform/error.hpp"

namespace brimvale {

// "Tệp {path} thay đổi trong lúc nén".
Error source_changed_error(const LocalFile& f);

class SourceWatch {
 public:
  // The open descriptor `fd` of `f`: fails when it is a regular file whose
  // size is not the listed one any more.
  static Result<SourceWatch> at_open(int fd, const LocalFile& f);

  // Whether `bytes` read so far are already more than the file may give.
  bool past_listing(std::uint64_t bytes) const { return regular_ && bytes > listed_; }
  // After reading: `read` is what was read, `wanted` what should have been
  // (the listed size for a whole file, a block's length for a part of it).
  Result<void> at_end(int fd, const LocalFile& f, std::uint64_t read, std::uint64_t wanted) const;

  // The modification time seen at open (nanoseconds since 1970), so readers
  // of several parts of one file can tell whether they saw the same file.
  std::int64_t mtime_ns() const { return mtime_ns_; }
  bool regular() const { return regular_; }

 private:
  bool regular_ = false;
  std::uint64_t listed_ = 0;
  std::int64_t mtime_ns_ = 0;
};

}  // namespace brimvale
