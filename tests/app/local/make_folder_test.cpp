// Folder creation: blank names refused, names cleaned, parents as given.
#include "app/local/make_folder.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/app/local/tree.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using test::Tree;

TEST(MakeFolder, BlankNameIsRefusedBeforeTouchingTheDisk) {
  Tree t;
  for (std::string blank : {"", "   ", "\t\u3000 "}) {
    auto r = make_local_folder(t.at("not-yet"), blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Hãy nhập tên thư mục");
  }
  EXPECT_FALSE(fs::exists(t.at("not-yet")));
}

TEST(MakeFolder, NameIsTrimmedCleanedAndJoined) {
  Tree t;
  const std::string p = t.folder("p");
  const std::pair<std::string, std::string> cases[] = {
      {"  a:b  ", "a_b"},
      {"x/y", "x_y"},        // never a path below the parent
      {"..", "tep"},         // nor above it
      {"Ảnh 2024.", "Ảnh 2024"},
  };
  for (const auto& [name, made] : cases) {
    auto r = make_local_folder(p, name);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    EXPECT_EQ(*r, p + "/" + made);
    EXPECT_TRUE(fs::is_directory(*r)) << *r;
  }
  // Trailing slash not doubled, existing folder fine, missing parents made.
  EXPECT_EQ(make_local_folder(p + "/", "a:b").value_or("?"), p + "/a_b");
  EXPECT_EQ(make_local_folder(t.at("new/deep"), "c").value_or("?"), t.at("new/deep/c"));
  EXPECT_TRUE(fs::is_directory(t.at("new/deep/c")));
}

TEST(MakeFolder, ParentThatIsNotAbsoluteOrHoldsNulIsRefusedAndNothingIsMade) {
  Tree t;
  const auto before = fs::current_path();
  fs::current_path(t.root());
  const std::pair<std::string, std::string> cases[] = {
      {"", "Đường dẫn không phải đường dẫn tuyệt đối: "},
      {"rel", "Đường dẫn không phải đường dẫn tuyệt đối: rel"},
      // The system call would stop at the NUL and make "<root>/x".
      {t.at("x") + std::string(1, '\0') + "/sub", "Đường dẫn có ký tự NUL"},
  };
  for (const auto& [parent, want] : cases) {
    auto r = make_local_folder(parent, "here");
    ASSERT_FALSE(r) << parent;
    EXPECT_EQ(r.error().text(), want);
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(t.root()));
}

TEST(MakeFolder, SystemFailuresAreTheSystemText) {
  Tree t;
  const std::string file = t.file("plain", 1);
  t.file("dir/taken", 1);
  auto under_file = make_local_folder(file, "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().text(), "Not a directory (os error 20)");
  auto over_file = make_local_folder(t.at("dir"), "taken");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().text(), "File exists (os error 17)");
}

}  // namespace
}  // namespace brimvale
