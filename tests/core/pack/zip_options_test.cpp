#include "core/pack/zip_options.hpp"

#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

namespace brimvale {
namespace {

using pack_test::ScopedTz;

TEST(ZipEntryOptions, MethodByLevelAndExtension) {
  struct Case {
    const char* rel;
    std::uint32_t level;
    ZipMethod method;
    std::uint32_t deflate_level;
  };
  const Case cases[] = {
      {"notes.txt", 0, ZipMethod::stored, 0},   // level 0 stores everything
      {"notes.txt", 1, ZipMethod::deflate, 1},
      {"notes.txt", 6, ZipMethod::deflate, 6},
      {"notes.txt", 12, ZipMethod::deflate, 9},  // above 9 counts as 9
      {"photo.JPG", 6, ZipMethod::stored, 0},
      {"clip.Mp4", 1, ZipMethod::stored, 0},
      {"a.tar.gz", 9, ZipMethod::stored, 0},
      {"pdf", 6, ZipMethod::stored, 0},                // no dot: the whole name is looked up
      {"backup.old/readme", 6, ZipMethod::deflate, 6},  // "old/readme" is no extension
      {"x/raw.NEF", 3, ZipMethod::stored, 0},
      {"x/movie.m2ts", 3, ZipMethod::stored, 0},
      {"report.docx.bak", 3, ZipMethod::deflate, 3},
      {"noext.", 5, ZipMethod::deflate, 5},
  };
  for (const Case& c : cases) {
    ZipEntryOptions o = zip_entry_options(c.rel, 10, c.level, 1700000000);
    EXPECT_EQ(o.method, c.method) << c.rel << " level " << c.level;
    if (c.method == ZipMethod::deflate) {
      EXPECT_EQ(o.deflate_level, c.deflate_level) << c.rel;
    }
    EXPECT_EQ(o.unix_mode, 0644u);
  }
}

TEST(ZipEntryOptions, EveryListedExtensionIsStored) {
  for (const char* ext :
       {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "avif", "mp4", "mov", "m4v", "mkv",
        "avi", "mts", "m2ts", "mp3", "m4a", "aac", "zip", "rar", "7z", "gz", "bz2", "xz", "zst",
        "pdf", "docx", "xlsx", "pptx", "cr3", "dng", "arw", "nef", "raf"}) {
    EXPECT_EQ(zip_entry_options(std::string("f.") + ext, 1, 9, 0).method, ZipMethod::stored) << ext;
  }
  EXPECT_EQ(zip_entry_options("f.tiff", 1, 9, 0).method, ZipMethod::deflate);
}

TEST(ZipEntryOptions, LargeFileWhenEitherSizeCanPassTheLimit) {
  struct Case {
    const char* rel;
    std::uint64_t size;
    std::uint32_t level;
    bool large;
  };
  const Case cases[] = {
      // Stored: the plain size alone, from the threshold on.
      {"a.bin", 4294901759ull, 0, false},
      {"a.bin", 4294901760ull, 0, true},
      {"a.jpg", 4294901759ull, 6, false},
      {"a.jpg", 4294901760ull, 6, true},
      {"a.bin", 1ull << 40, 0, true},
      // Deflate: also when what Deflate may make of the data (incompressible
      // data grows by about 0.03%) can pass 4 GiB.
      {"a.bin", 4294901759ull, 6, true},
      {"noise.bin", 4294901760ull - 1, 1, true},
      {"a.bin", 4294000000ull, 9, true},
      {"a.bin", 4290000000ull, 6, false},
      {"a.bin", 4294901760ull, 6, true},
      {"a.bin", 0, 6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip_entry_options(c.rel, c.size, c.level, 0).large_file, c.large) << c.rel << " " << c.size << " level " << c.level;
  }
}

TEST(ZipEntryOptions, DosTimeRules) {
  constexpr std::uint16_t kLastDate = 127 * 512 + 12 * 32 + 31;
  constexpr std::uint16_t kLastTime = 23 * 2048 + 59 * 32 + 29;
  struct Case {
    const char* tz;
    std::int64_t mtime;
    std::uint16_t date;
    std::uint16_t time;
  };
  const Case cases[] = {
      // 1975 becomes 1980-01-01 00:00:00 UTC, shown in local time (UTC+7).
      {"Asia/Ho_Chi_Minh", 157766400, 0x0021, 7 * 2048},
      {"Asia/Ho_Chi_Minh", -5, 0x0021, 7 * 2048},
      {"UTC", 315532800, 0x0021, 0},
      {"UTC", 315532801, 0x0021, 0},  // seconds are halved, rounded down
      {"UTC", 315532803, 0x0021, 1},
      // 2023-05-01 10:20:31 UTC is 17:20:31 in Hanoi.
      {"Asia/Ho_Chi_Minh", 1682936431, 43 * 512 + 5 * 32 + 1, 17 * 2048 + 20 * 32 + 15},
      // Past the format's last second (2107-12-31 23:59:58 local) the time
      // is that second: 2107-12-31 23:59:59 UTC is already 2108 in Hanoi.
      {"UTC", 4354819199, kLastDate, kLastTime},
      {"Asia/Ho_Chi_Minh", 4354819199, kLastDate, kLastTime},
      {"Asia/Ho_Chi_Minh", 4354819199 - 7 * 3600, kLastDate, kLastTime},
      {"Asia/Ho_Chi_Minh", 4354819199 - 7 * 3600 - 2, kLastDate, kLastTime - 1},
      {"UTC", 5694582896, kLastDate, kLastTime},  // 2150-06-15
      {"UTC", 5748487200, kLastDate, kLastTime},  // 2152-02-29
      // Before the first second, in local time, it is the first one.
      {"America/New_York", 315532800 + 3600, 0x0021, 0},
      // 2104-02-29 is inside the range and a real date.
      {"UTC", 4233772799, 124 * 512 + 2 * 32 + 29, 23 * 2048 + 59 * 32 + 29},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    ZipEntryOptions o = zip_entry_options("a.txt", 1, 6, c.mtime);
    EXPECT_EQ(o.dos_date, c.date) << c.tz << " " << c.mtime;
    EXPECT_EQ(o.dos_time, c.time) << c.tz << " " << c.mtime;
  }
}

}  // namespace
}  // namespace brimvale
