// SevenZWriter: a non-solid 7z archive written front to back onto one OutFile.
//
// Every file with content becomes a folder of its own with one coder: COPY at
// level 0, else raw LZMA2 from liblzma with the xz preset min(level, 9) and
// one encoder thread, each folder with its own dictionary size. Packed
// streams follow the 32-byte signature header as they are produced (constant
// memory apart from the LZMA2 dictionary); the header goes at the end,
// compressed (an encoded header, as 7-Zip writes it) when that is smaller,
// and the signature header is written last over the 32 bytes left free at
// the start. Entries record a
// name, whether they are empty, and the creation, access and write times that
// are known; never attribute bits.
//
// One owner thread. A writer that failed is dropped without `finish`.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pack/out_file.hpp"
#include "platform/error.hpp"

namespace brimvale {

// Times in Windows FILETIME units (100 ns since 1601-01-01 UTC), when known.
struct SevenZTimes {
  std::optional<std::uint64_t> created;
  std::optional<std::uint64_t> accessed;
  std::optional<std::uint64_t> modified;
};

// The times of a file as the file system reports them (statx), each only when given.
SevenZTimes sevenz_times_of(const std::string& path);
// Only a modification time, `unix_seconds` (none for 0 or less).
SevenZTimes sevenz_modified_at(std::int64_t unix_seconds);

// The encoder's output buffer.
inline constexpr std::size_t kSevenZEncoderBuffer = 8192;

// The LZMA2 options an entry of `size` bytes at level `level` (1 to 9 and
// above) is packed with: the xz preset min(level, 9), its dictionary cut to
// the entry (the next power of two from `size`, at least 4 KiB), since a
// dictionary larger than the data finds nothing more in it and costs its
// memory and the clearing of a match finder sized to it at every entry.
lzma_options_lzma sevenz_lzma2_options(std::uint32_t level, std::uint64_t size = UINT64_MAX);
// The one property byte of a folder packed with `options` (its dictionary size).
std::uint8_t sevenz_lzma2_props(const lzma_options_lzma& options);

class SevenZWriter {
 public:
  // Fills `buf` with up to `n` bytes of the entry; 0 ends it.
  using Reader = std::function<Result<std::size_t>(std::uint8_t* buf, std::size_t n)>;

  // `out` must stand at byte 32 (OutFile::skip_to(32)).
  SevenZWriter(OutFile out, std::uint32_t level);
  ~SevenZWriter();
  SevenZWriter(const SevenZWriter&) = delete;
  SevenZWriter& operator=(const SevenZWriter&) = delete;

  // Adds one file, pulling its data through `read` in pieces of `read_size`;
  // its dictionary is sized to `size` (the size it is expected to have).
  Result<void> add(const std::string& name, const SevenZTimes& times, const Reader& read,
                   std::size_t read_size, std::uint64_t size = UINT64_MAX);
  // Adds one file whose packed stream the caller makes (what `add` would
  // write for it: the COPY bytes, or raw LZMA2 from an encoder set up with
  // `options`, where a dictionary reset may begin any chunk): begin, the
  // packed bytes in pieces, then the plain size and CRC-32. A file of size 0
  // has no stream and takes no bytes.
  void begin_packed(const std::string& name, const SevenZTimes& times, const lzma_options_lzma& options);
  Result<void> write_packed(const std::uint8_t* data, std::size_t n);
  void end_packed(std::uint64_t size, std::uint32_t crc);
  // Writes the header and the start header, and closes the file.
  Result<void> finish();

  // One archived file as the header describes it.
  struct Entry {
    std::u16string name;
    SevenZTimes times;
    bool has_stream = false;  // false for an empty file
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::uint32_t crc = 0;
    std::uint8_t lzma2_props = 0;  // its folder's dictionary size
  };

 private:
  Result<void> encode(const std::uint8_t* data, std::size_t n, lzma_action action, Entry& e);
  Result<void> io_fail(int err);

  OutFile out_;
  std::uint32_t preset_;  // 0 = COPY
  std::vector<Entry> entries_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> enc_buf_;
};

}  // namespace brimvale
