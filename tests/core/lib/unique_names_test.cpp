#include "core/lib/unique_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brimvale {
namespace {

TEST(UniqueNames, LaterDuplicatesGetANumberBeforeTheExtensionIgnoringCase) {
  UniqueNames names;
  names.reserve("Gói.zip");
  const std::pair<const char*, const char*> cases[] = {
      {"x.pdf", "x.pdf"},
      {"x.pdf", "x (2).pdf"},
      {"X.PDF", "X (3).PDF"},
      {"Ảnh/a.txt", "Ảnh/a.txt"},
      {"ẢNH/A.TXT", "ẢNH/A (2).TXT"},
      {"README", "README"},
      {"readme", "readme (2)"},
      {"gói.ZIP", "gói (2).ZIP"},      // the archive's own name is taken
      {"Ảnh", "Ảnh (2)"},              // a file cannot take a folder's name
      {".config", ".config"},
      {".CONFIG", ".CONFIG (2)"},
      {"x (2).pdf", "x (2) (2).pdf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(names.claim(in), want) << in;
}

std::string dot_part(std::string_view name) { return std::string(name) + ".part"; }

// A file keeps its name when another file of the job has its part name, in
// either order; only its part is told to take the hidden form. The job's
// own archive keeps its part name, and the writer's hidden form is never a
// file's name.
TEST(UniqueNames, AFileKeepsItsNameWhenAnotherHasItsPartName) {
  UniqueNames names(&dot_part);
  names.reserve("X.zip");
  const std::pair<const char*, const char*> cases[] = {
      {"X.zip.part", "X.zip (2).part"},  // the archive's part file
      {"a.pdf", "a.pdf"},
      {"a.pdf.part", "a.pdf.part"},
      {"README.part", "README.part"},
      {"README", "README"},
      {"d/B.txt", "d/B.txt"},
      {"D/b.TXT.part", "D/b.TXT.part"},  // letter case aside
      {".brimvale-12-3.part", ".brimvale-12-3 (2).part"},
      {"d/.brimvale-1-1.part", "d/.brimvale-1-1 (2).part"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(names.claim(in), want) << in;
  for (const char* hidden : {"a.pdf", "README", "d/B.txt"}) EXPECT_TRUE(names.part_taken(hidden)) << hidden;
  for (const char* own : {"a.pdf.part", "README.part", "X.zip (2).part", "D/b.TXT.part"}) {
    EXPECT_FALSE(names.part_taken(own)) << own;
  }
}

TEST(UniqueNames, AFileAndAFolderOfOneNameBothKeepTheirContent) {
  UniqueNames names;
  const std::pair<const char*, const char*> cases[] = {
      {"F/a", "F/a"},
      {"F/a/b.txt", "F/a (2)/b.txt"},  // the folder gives way to the file before it
      {"F/A/c.txt", "F/a (2)/c.txt"},  // and keeps its place for what follows
      {"F/a/d/e.txt", "F/a (2)/d/e.txt"},
      {"G/x/y.txt", "G/x/y.txt"},
      {"G/x", "G/x (2)"},  // a file after the folder gives way
      {"F/a (2)", "F/a (2) (2)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(names.claim(in), want) << in;
}

TEST(RelPieces, SplitsOnEverySlash) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(rel_pieces(""), V{});
  EXPECT_EQ(rel_pieces("a"), V{"a"});
  EXPECT_EQ(rel_pieces("a/b/c.txt"), (V{"a", "b", "c.txt"}));
  EXPECT_EQ(rel_pieces("a//b/"), (V{"a", "", "b", ""}));
}

TEST(FitNames, CutsAtACharacterBoundaryKeepingTheExtensionAndRoomForPart) {
  const std::string viet(100, 'x');
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "ệ";  // 3 bytes each
  const std::string fitted = fit_name_bytes(long_name + ".docx", kMaxFinalNameBytes);
  EXPECT_LE(fitted.size(), 249u);
  EXPECT_TRUE(fitted.ends_with("ệ.docx"));
  EXPECT_EQ((fitted.size() - 5) % 3, 0u);

  const std::string rel = fit_rel_path(long_name + "/" + long_name + ".pdf");
  const std::size_t slash = rel.find('/');
  EXPECT_LE(slash, 255u);
  EXPECT_LE(rel.size() - slash - 1, 249u);
  EXPECT_TRUE(rel.ends_with(".pdf"));
  EXPECT_EQ(fit_rel_path("a/b/c.txt"), "a/b/c.txt");

  // The number survives the limit.
  const std::string numbered = numbered_name(std::string(249, 'n') + ".txt", 12);
  EXPECT_LE(numbered.size(), 249u);
  EXPECT_TRUE(numbered.ends_with(" (12).txt"));
}

}  // namespace
}  // namespace brimvale
