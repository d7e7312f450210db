#include "core/google/export.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

TEST(ExportType, GivesTheFourOfficeAndPngExportsAndNothingElse) {
  struct Case {
    const char* mime;
    const char* export_mime;  // nullptr: no export
    const char* ext;
  };
  const Case cases[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.google-apps.spreadsheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.google-apps.drawing", "image/png", "png"},
      {"application/vnd.google-apps.form", nullptr, nullptr},
      {"application/vnd.google-apps.folder", nullptr, nullptr},
      {"Application/vnd.google-apps.document", nullptr, nullptr},
      {"application/vnd.google-apps.document ", nullptr, nullptr},
      {"application/pdf", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    auto e = export_type(c.mime);
    if (c.export_mime == nullptr) {
      EXPECT_FALSE(e);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->mime, c.export_mime);
      EXPECT_EQ(e->ext, c.ext);
    }
  }
}

TEST(IsUnexportable, TrueOnlyForOtherGoogleNativeKinds) {
  const std::pair<const char*, bool> cases[] = {
      {"application/vnd.google-apps.form", true},
      {"application/vnd.google-apps.shortcut", true},
      {"application/vnd.google-apps.site", true},
      {"application/vnd.google-apps.", true},
      {"application/vnd.google-apps.folder", false},
      {"application/vnd.google-apps.document", false},
      {"application/vnd.google-apps.spreadsheet", false},
      {"application/vnd.google-apps.presentation", false},
      {"application/vnd.google-apps.drawing", false},
      {"Application/vnd.google-apps.document", false},
      {"Application/vnd.google-apps.form", false},
      {"application/vnd.google-apps", false},
      {"application/pdf", false},
      {"", false},
  };
  for (const auto& [mime, want] : cases) EXPECT_EQ(is_unexportable(mime), want) << mime;
}

struct stat stat_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st;
}

TEST(SetMtime, SetsWholeSecondsOnlyAndLeavesAccessTimeAndContent) {
  test::TempDir dir;
  const auto f = dir.write("a.bin", "hello");
  // A known access time with a fraction, to see it is left as it was.
  const timespec known[2] = {{.tv_sec = 1000000000, .tv_nsec = 123456789},
                             {.tv_sec = 1000000000, .tv_nsec = 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), known, 0), 0);

  ASSERT_TRUE(set_mtime(f, 1682936430));
  struct stat st = stat_of(f);
  EXPECT_EQ(st.st_mtim.tv_sec, 1682936430);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(dir.read("a.bin"), "hello");

  ASSERT_TRUE(set_mtime(f, -5));
  EXPECT_EQ(stat_of(f).st_mtim.tv_sec, 0);
  EXPECT_EQ(stat_of(f).st_size, 5);
}

TEST(SetMtime, WorksWhileAnotherHolderReadsTheFile) {
  test::TempDir dir;
  const auto f = dir.write("open.txt", "x");
  std::ifstream reader(f);
  ASSERT_TRUE(reader.is_open());
  EXPECT_TRUE(set_mtime(f, 1700000000));
  EXPECT_EQ(stat_of(f).st_mtim.tv_sec, 1700000000);
}

TEST(SetMtime, AMissingPathOrAFifoFailsWithTheSystemTextAndCreatesNothing) {
  test::TempDir dir;
  auto r = set_mtime(dir / "missing", 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("(os error 2)"), std::string::npos) << r.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(set_mtime(fifo, 100));  // no reader: refused, never waits
}

}  // namespace
}  // namespace brimvale
