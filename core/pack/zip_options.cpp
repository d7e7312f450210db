#include "core/pack/zip_options.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>

#include <zlib.h>

namespace brimvale {

namespace {

// Media and already-compressed formats: deflating them costs time and gains nothing.
constexpr std::array<std::string_view, 34> kStoredExtensions = {
    "jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "avif", "mp4", "mov", "m4v", "mkv",
    "avi", "mts", "m2ts", "mp3", "m4a", "aac", "zip", "rar", "7z",  "gz",  "bz2", "xz",
    "zst", "pdf", "docx", "xlsx", "pptx", "cr3", "dng", "arw", "nef", "raf"};

}  // namespace

bool is_compressed_format(std::string_view rel) {
  auto dot = rel.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? rel : rel.substr(dot + 1);
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(kStoredExtensions.begin(), kStoredExtensions.end(), lower) !=
         kStoredExtensions.end();
}

void zip_dos_time(std::int64_t mtime, std::uint16_t& dos_date, std::uint16_t& dos_time) {
  constexpr std::int64_t k1980 = 315532800;  // 1980-01-01 00:00:00 UTC
  dos_date = 0x0021;
  dos_time = 0;
  // The format's last second, 2107-12-31 23:59:58 local time.
  constexpr std::uint16_t kLastDate = 127 * 512 + 12 * 32 + 31;
  constexpr std::uint16_t kLastTime = 23 * 2048 + 59 * 32 + 29;
  std::time_t t = static_cast<std::time_t>(mtime < k1980 + 1 ? k1980 : mtime);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) {  // beyond what the calendar can show
    if (mtime > k1980) dos_date = kLastDate, dos_time = kLastTime;
    return;
  }
  const int year = tm.tm_year + 1900;
  // A local time outside the range is the nearest second the format has,
  // not the same day of another year.
  if (year < 1980) return;
  if (year > 2107) {
    dos_date = kLastDate;
    dos_time = kLastTime;
    return;
  }
  const int month = tm.tm_mon + 1;
  dos_date = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + tm.tm_mday);
  dos_time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

ZipEntryOptions zip_entry_options(std::string_view rel, std::uint64_t size, std::uint32_t level,
                                  std::int64_t mtime) {
  ZipEntryOptions o;
  zip_dos_time(mtime, o.dos_date, o.dos_time);
  o.unix_mode = 0644;
  if (level == 0 || is_compressed_format(rel)) {
    o.method = ZipMethod::stored;
    o.deflate_level = 0;
  } else {
    o.method = ZipMethod::deflate;
    o.deflate_level = std::min<std::uint32_t>(level, 9);
  }
  // Deflate makes incompressible data a little larger, so an entry whose
  // plain size fits may still not fit once compressed; the form is chosen
  // before the first byte, from what Deflate can make at most (zlib's bound,
  // which holds for every level of the raw streams the writers make).
  o.large_file = size >= kZipLargeFileSize ||
                 (o.method == ZipMethod::deflate && compressBound(static_cast<uLong>(size)) > kZipMaxPlainSize);
  return o;
}

}  // namespace brimvale
