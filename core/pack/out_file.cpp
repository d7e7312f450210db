/*
 * Buffers writes to a descriptor in one fixed heap buffer: write and room/commit fill it, and
 * flush writes it out and moves its length into flushed_, the count of bytes already on disk.
 * position() is flushed_ plus used_, and patch uses the same split to rewrite earlier bytes either
 * on disk or in the buffer. Objects come only from create or adopt; each owns its descriptor and
 * closes it on close, on move-assignment or on destruction.
 */
#include "core/pack/out_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brimvale {

namespace {

// A write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
// retries, and any other failure returns its errno.
int write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// pwrite leaves the file offset alone, so patching flushed bytes does not move where later appends
// land.
int pwrite_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    off += static_cast<std::uint64_t>(w);
  }
  return 0;
}

}  // namespace

long read_retry(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

std::expected<OutFile, int> OutFile::create(const std::string& path, std::size_t buffer_size) {
  // O_NOFOLLOW makes open fail when the last part of path is a symbolic link; 0666 is narrowed by
  // the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno);
  return OutFile(fd, buffer_size);
}

std::expected<OutFile, int> OutFile::adopt(int fd, std::size_t buffer_size) {
  // The duplicate has close-on-exec set and is owned by the OutFile, so closing it leaves the
  // caller's fd open.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(errno);
  return OutFile(own, buffer_size);
}

OutFile::OutFile(int fd, std::size_t buffer_size)
    : fd_(fd), buf_(new std::uint8_t[buffer_size]), cap_(buffer_size) {}

OutFile::OutFile(OutFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      buf_(std::move(o.buf_)),
      cap_(std::exchange(o.cap_, 0)),
      used_(std::exchange(o.used_, 0)),
      flushed_(std::exchange(o.flushed_, 0)) {}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    cap_ = std::exchange(o.cap_, 0);
    used_ = std::exchange(o.used_, 0);
    flushed_ = std::exchange(o.flushed_, 0);
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutFile::flush() {
  if (used_ == 0) return 0;
  if (int e = write_all(fd_, buf_.get(), used_)) return e;
  flushed_ += used_;
  used_ = 0;
  return 0;
}

int OutFile::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (used_ == cap_) {
      if (int e = flush()) return e;
    }
    // For example, with a 1 MiB buffer that is empty and 3 MiB arriving, all 3 MiB go to the
    // descriptor without being copied.
    if (used_ == 0 && n >= cap_) {
      // Large pieces skip the copy.
      if (int e = write_all(fd_, p, n)) return e;
      flushed_ += n;
      return 0;
    }
    std::size_t take = std::min(n, cap_ - used_);
    std::memcpy(buf_.get() + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
  }
  return 0;
}

std::span<std::uint8_t> OutFile::room(int& err) {
  err = 0;
  if (used_ == cap_) {
    err = flush();
    if (err) return {};
  }
  return {buf_.get() + used_, cap_ - used_};
}

void OutFile::commit(std::size_t n) { used_ += n; }

int OutFile::patch(std::uint64_t offset, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // For example, with flushed_ at 100 and a 10-byte patch at 95, 5 bytes go to disk at 95 and the
  // other 5 land in the buffer at index 0.
  if (offset < flushed_) {
    std::size_t on_disk = static_cast<std::size_t>(std::min<std::uint64_t>(n, flushed_ - offset));
    if (int e = pwrite_all(fd_, p, on_disk, offset)) return e;
    p += on_disk;
    n -= on_disk;
    offset += on_disk;
  }
  if (n > 0) std::memcpy(buf_.get() + (offset - flushed_), p, n);
  return 0;
}

int OutFile::skip_to(std::uint64_t offset) {
  if (int e = flush()) return e;
  // The seek sets where later flushes write, and flushed_ follows it so that position() reports
  // the new end.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
  flushed_ = offset;
  return 0;
}

int OutFile::close() {
  int e = flush();
  int fd = std::exchange(fd_, -1);
  // A flush error takes precedence, and close's own error counts only when the flush succeeded;
  // fd_ is already -1, so the destructor does not close the descriptor again.
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace brimvale
