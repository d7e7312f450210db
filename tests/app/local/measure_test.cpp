// Measuring a selection: files given directly, folders walked, nothing merged.
#include "app/local/measure.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/app/local/tree.hpp"

namespace brimvale {
namespace {

using test::Tree;

std::pair<std::uint64_t, std::uint64_t> measure(const std::vector<std::string>& paths) {
  MeasureTotal t = measure_paths(paths);
  return {t.files, t.bytes};
}

TEST(Measure, CountsFilesAndBytesOfTheSelection) {
  Tree t;
  const std::string ten = t.file("ten.bin", 10);
  t.file("two/one", 1);
  t.file("two/sub/two", 2);
  t.file("junk/Thumbs.db", 7);
  t.file("junk/desktop.ini", 7);
  t.file("junk/x.part", 7);
  t.file("junk/._x", 7);
  t.file("junk/.brimvale_thung_rac/2024-01-01_1200/old.txt", 7);
  t.file("junk/b.txt", 5);
  const std::string thumbs = t.file("Thumbs.db", 100);
  std::filesystem::create_symlink(ten, t.at("link-to-ten"));
  t.file("links/real", 4);
  std::filesystem::create_symlink(ten, t.at("links/file-link"));
  std::filesystem::create_directory_symlink(t.at("two"), t.at("links/dir-link"));
  ::mkfifo(t.at("fifo").c_str(), 0600);
  for (std::string junk : {".brimvale_thung_rac", "._folder", "folder.part"}) t.file(junk + "/f", 9);

  const std::vector<std::pair<std::vector<std::string>, std::pair<std::uint64_t, std::uint64_t>>> cases = {
      {{}, {0, 0}},
      {{ten, t.at("two")}, {3, 13}},
      {{t.at("missing"), ten}, {1, 10}},
      {{t.at("junk")}, {1, 5}},
      {{thumbs}, {1, 100}},  // a junk name given directly still counts
      {{ten, ten}, {2, 20}},
      {{t.at("link-to-ten")}, {1, 10}},
      {{t.at("links")}, {1, 4}},  // links inside a walked folder: not counted, not followed
      {{t.at(".brimvale_thung_rac"), t.at("._folder"), t.at("folder.part")}, {0, 0}},
      {{t.at("fifo"), ""}, {0, 0}},
      // A path the system call would cut at NUL, or one relative to the current folder.
      {{ten + std::string(1, '\0') + ".jpg", "ten.bin", "."}, {0, 0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(measure(cases[i].first), cases[i].second) << "case " << i;
  }
  // A file given itself and also inside a given folder counts twice. The walk of
  // the whole tree finds ten.bin, two/one, two/sub/two, junk/b.txt and
  // links/real; Thumbs.db at the top is junk there.
  EXPECT_EQ(measure({ten, t.root().string()}), (std::pair<std::uint64_t, std::uint64_t>{6, 32}));
}

}  // namespace
}  // namespace brimvale
