// OutFile: a write-only local file behind one fixed-size buffer.
//
// The archive writers stream through it: bytes are gathered in the buffer and
// written out when it fills, so memory stays constant whatever the archive's
// size. Bytes already written can be patched in place (a ZIP local header
// whose sizes are known only after the data), which works whether the patched
// range still sits in the buffer or has reached the disk.
//
// Failures come back as errno values; callers turn them into their own texts.
// One owner thread; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace brimvale {

// The write buffer the archive writers give their output file.
inline constexpr std::size_t kOutBuffer = 1 << 20;

class OutFile {
 public:
  // Creates or truncates `path` for writing (a link at `path` is refused).
  // For files in the job's own temporary folder; what the user gets is made
  // by the part-file writer (`adopt` its descriptor).
  static std::expected<OutFile, int> create(const std::string& path, std::size_t buffer_size);
  // Writes through a descriptor of its own: a duplicate of `fd`, closed (and
  // its close checked) by `close`. The caller keeps `fd`.
  static std::expected<OutFile, int> adopt(int fd, std::size_t buffer_size);

  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Closes without flushing what is still buffered (a writer that failed).
  ~OutFile();

  // Appends bytes; 0 on success, else errno.
  int write(const void* data, std::size_t n);
  // Free room at the end of the buffer, flushing first when it is full
  // (empty span and `err` set when that flush fails). `commit` claims bytes
  // written into it.
  std::span<std::uint8_t> room(int& err);
  void commit(std::size_t n);
  // Overwrites bytes at an absolute offset below position().
  int patch(std::uint64_t offset, const void* data, std::size_t n);
  // Moves the end of the file forward to `offset` (nothing is buffered yet).
  int skip_to(std::uint64_t offset);
  // Writes the buffer out.
  int flush();
  // Flushes and closes; the file's close() result counts.
  int close();

  // Bytes in the file so far, buffered ones included.
  std::uint64_t position() const { return flushed_ + used_; }

 private:
  OutFile(int fd, std::size_t buffer_size);

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

// read(2) that retries on EINTR; the count, or -1 with errno set.
long read_retry(int fd, void* buf, std::size_t n);

}  // namespace brimvale
