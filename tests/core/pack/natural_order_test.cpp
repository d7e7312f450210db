#include "core/pack/natural_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brimvale {
namespace {

std::vector<std::string> sorted(std::vector<std::string> rels) {
  std::vector<LocalFile> files;
  for (auto& r : rels) files.push_back(LocalFile{"/x/" + r, r, 0, 0});
  sort_entries(files);
  std::vector<std::string> out;
  for (auto& f : files) out.push_back(f.rel);
  return out;
}

TEST(NaturalOrder, PairsComeOutInTheExpectedOrder) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"b.jpg", "a/x.jpg"},           // root files first
      {"z.jpg", "a/b.jpg"},
      {"img2.jpg", "img10.jpg"},      // digit runs by value
      {"img02.jpg", "img2.jpg"},      // naturally equal; bytes decide
      {"a.jpg", "B.jpg"},             // case does not count...
      {"A.jpg", "a.jpg"},             // ...except in the final byte tie-break
      {"a/x.jpg", "a/b/x.jpg"},       // the shorter folder text runs out first
      {"a b/x.jpg", "a/b/x.jpg"},     // a blank sorts below "/"
      {"1.jpg", "a.jpg"},             // digits before letters
      {"x0.jpg", "x00.jpg"},
      {"x00.jpg", "x000.jpg"},
      {"Ảnh/2.jpg", "ảnh/10.jpg"},    // full Unicode lower-casing of folders
      {"n999999999999999999999999999999.jpg", "n1000000000000000000000000000000.jpg"},
      {"n99999999999999999999999999999.jpg", "n100000000000000000000000000000.jpg"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> want{c.first, c.second};
    EXPECT_EQ(sorted({c.first, c.second}), want) << c.first << " < " << c.second;
    EXPECT_EQ(sorted({c.second, c.first}), want) << c.first << " < " << c.second;
  }
}

// Pairs whose byte order is the other way round: only the natural order
// (digit runs by value, letters lower-cased) puts them as listed.
TEST(NaturalOrder, DigitRunsAndLowerCasingDecideBeforeTheBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8.jpg", "70.jpg"},
      {"007.jpg", "8.jpg"},
      {"a7b.jpg", "a007c.jpg"},  // runs equal, then b < c
      {"b.jpg", "C.jpg"},
      {"99999999999999999999999999999.jpg", "123456789012345678901234567890.jpg"},  // never converted
      {"İ.jpg", "j.jpg"},  // "İ" lower-cases to "i" and a combining dot
      {"i.jpg", "İ.jpg"},
      {"i\u0307.jpg", "İ.jpg"},  // naturally equal; bytes decide
      {"abc.jpg", "abcd.jpg"},
  };
  for (const auto& [first, second] : cases) {
    const std::vector<std::string> want{first, second};
    EXPECT_EQ(sorted({second, first}), want) << first << " < " << second;
    EXPECT_EQ(sorted({first, second}), want) << first << " < " << second;
  }
}

TEST(NaturalOrder, SortIsStableAndTotal) {
  EXPECT_EQ(sorted({}), std::vector<std::string>{});
  EXPECT_EQ(sorted({"only.jpg"}), std::vector<std::string>{"only.jpg"});
  EXPECT_EQ(sorted({"x000.jpg", "Ảnh/b.jpg", "x00.jpg", "img10.jpg", "a/b/1.jpg", "x0.jpg",
                    "a/2.jpg", "img2.jpg", "a b/1.jpg", "ảnh/a.jpg"}),
            (std::vector<std::string>{"img2.jpg", "img10.jpg", "x0.jpg", "x00.jpg", "x000.jpg",
                                      "a/2.jpg", "a b/1.jpg", "a/b/1.jpg", "ảnh/a.jpg",
                                      "Ảnh/b.jpg"}));
  // Identical paths keep their input order.
  std::vector<LocalFile> same = {{"/first", "p.jpg", 0, 0}, {"/second", "p.jpg", 0, 0}};
  sort_entries(same);
  EXPECT_EQ(same[0].path, "/first");
  EXPECT_EQ(same[1].path, "/second");
}

}  // namespace
}  // namespace brimvale
