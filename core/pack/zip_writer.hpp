// ZipWriter: a ZIP archive written front to back onto one OutFile.
//
// The program decides every entry's options itself (zip_options.hpp); this
// writer turns them into bytes: a local header, the data (stored, or raw
// Deflate through zlib), the header's CRC and sizes patched in place once the
// data is done, and at the end the central directory with the Zip64 end
// records when counts, sizes or offsets need them. No data descriptors: the
// output is always a seekable local file.
//
// An entry written without the large-file (Zip64) form can hold at most
// 0xFFFFFFFE bytes, before and after compression; a write that would pass
// that fails instead of leaving wrapped 32-bit sizes in the archive.
//
// One owner thread. A writer that failed is dropped without `finish`; the
// file keeps whatever reached it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/pack/out_file.hpp"
#include "core/pack/zip_options.hpp"
#include "platform/error.hpp"

namespace brimvale {

// Starts a raw Deflate stream as every entry of the program's ZIP files is
// compressed (window 2^15, memory level 8, default strategy); false when
// zlib refuses.
bool zip_deflate_init(z_stream& z, int level);

// The pieces the program's copy loops read an entry's file in.
inline constexpr std::size_t kZipCopyPiece = 8192;

// What a raw Deflate stream of an entry's data comes to: the CRC-32 and size
// of the plain bytes, and the compressed size.
struct ZipDeflated {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
};

// Compresses all that `src` reads, from its current offset, into raw Deflate
// at `level`, with the very zlib calls ZipWriter's stream makes for an entry
// written to it as the copy loops read it (kZipCopyPiece at a time, then the
// end), so the bytes are the ones the writer would make. `out` takes the
// compressed bytes, at most kZipCopyPiece at a time; `stopped` is asked
// before every read and ends the call with "Đã huỷ". Errors: the system's
// text for a failed read, the zlib ones, or what `out` returns.
Result<ZipDeflated> deflate_file(int src, int level,
                                 const std::function<Result<void>(std::span<const std::uint8_t>)>& out,
                                 const std::function<bool()>& stopped);

class ZipWriter {
 public:
  // Largest size an entry may reach without the Zip64 form. Tests lower it.
  static constexpr std::uint64_t kMaxPlainSize = kZipMaxPlainSize;

  explicit ZipWriter(OutFile out, std::uint64_t max_plain_size = kMaxPlainSize);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry named exactly `name`. Ends the open entry first. Refuses
  // a name already used in this archive.
  Result<void> start_entry(std::string_view name, const ZipEntryOptions& options);
  // Adds a whole entry whose data is already compressed (raw Deflate made
  // with zip_deflate_init at the entry's level, or the stored bytes), with
  // the CRC-32 and size of its plain bytes. Ends the open entry first. Gives
  // the same bytes as start_entry, write and end_entry of the same data.
  Result<void> add_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                         std::uint64_t size, std::span<const std::uint8_t> packed);
  // The same with the `packed` compressed bytes read from `src` (from its
  // current offset) straight into the output buffer; a file that holds fewer
  // fails the entry.
  Result<void> add_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                         std::uint64_t size, int src, std::uint64_t packed);
  // Appends bytes to the open entry.
  Result<void> write(const void* data, std::size_t n);
  // Completes the open entry (the rest of its data, its CRC and sizes).
  Result<void> end_entry();
  // Ends the open entry, writes the central directory and end records,
  // flushes and closes the file.
  Result<void> finish();

 private:
  struct Entry {
    std::string name;
    ZipEntryOptions options;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
  };

  Result<void> check_name(std::string_view name) const;
  Result<void> begin_entry(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                           std::uint64_t size, std::uint64_t packed);
  Result<void> begin_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                           std::uint64_t size, std::uint64_t packed);
  Result<void> deflate_out(int flush_mode);
  Result<void> io_fail(int err);

  OutFile out_;
  std::uint64_t max_plain_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  bool open_ = false;
  bool z_ready_ = false;
  int z_level_ = 0;
  z_stream z_{};
};

}  // namespace brimvale
