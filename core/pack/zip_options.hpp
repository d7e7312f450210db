// zip_entry_options: how one ZIP entry is stored (method, level, Zip64 form,
// DOS time stamp, permissions), decided from its name, size, the packing
// level and its modification time. Shared by every ZIP the program writes.
//
// Pure apart from reading the machine's time zone (localtime_r); any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace brimvale {

enum class ZipMethod { stored, deflate };

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::deflate;
  // 1 to 9; meaningful only with Deflate.
  std::uint32_t deflate_level = 6;
  // Write the entry in the Zip64 form (sizes in the Zip64 extra field).
  bool large_file = false;
  // MS-DOS date and time in local time.
  std::uint16_t dos_date = 0x0021;
  std::uint16_t dos_time = 0;
  // Unix permission bits; the entry is recorded as a regular file made on Unix.
  std::uint32_t unix_mode = 0644;
};

// Entries of this size or more take the Zip64 form.
inline constexpr std::uint64_t kZipLargeFileSize = 0xFFFF0000ull;
// The largest size, plain or compressed, an entry may have without it.
inline constexpr std::uint64_t kZipMaxPlainSize = 0xFFFFFFFEull;

ZipEntryOptions zip_entry_options(std::string_view rel, std::uint64_t size, std::uint32_t level,
                                  std::int64_t mtime);

// Whether the name's extension marks a media or already-compressed format
// (case-insensitive): ZIP stores such entries, and the 7z writer cuts them
// into small blocks, since a long dictionary finds nothing in them.
bool is_compressed_format(std::string_view rel);

// The DOS date and time of a Unix time in local time; a time before the
// format's first second (1980-01-01 00:00:00) is that second, one after its
// last (2107-12-31 23:59:58) is that one (exposed for tests).
void zip_dos_time(std::int64_t mtime, std::uint16_t& dos_date, std::uint16_t& dos_time);

}  // namespace brimvale
