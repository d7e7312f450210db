#include "core/lib/unique_names.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(FitNames, CutsAtACharacterBoundaryKeepingTheExtensionAndRoomForPart) {
  const std::string viet(100, 'x');
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "ệ";  // 3 bytes each
  const std::string fitted = fit_name_bytes(long_name + ".docx", kMaxFileNameBytes);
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
