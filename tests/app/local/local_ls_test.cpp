// The folder listing: what is shown, in which order, and how failures read.
#include "app/local/local_ls.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/app/local/tree.hpp"

namespace brimvale {
namespace {

using test::Tree;

std::vector<std::string> names(const std::vector<LocalEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

TEST(LocalLs, EmptyFolderIsAnEmptyList) {
  Tree t;
  auto got = read_local_dir(t.folder("empty"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->empty());
}

TEST(LocalLs, FoldersFirstThenLowerCasedNamesAndDotNamesHidden) {
  Tree t;
  t.folder("d/.git");
  t.file("d/.env", 1);
  t.file("d/b.txt", 3);
  t.file("d/A", 1);
  t.file("d/a.TXT", 1);
  t.folder("d/Zeta");
  t.file("d/desktop.ini", 1);  // nothing but a leading dot hides an entry
  auto got = read_local_dir(t.at("d"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"Zeta", "A", "a.TXT", "b.txt", "desktop.ini"}));
  EXPECT_TRUE((*got)[0].dir);
  EXPECT_EQ(json::to_json((*got)[3]).dump(),
            "{\"name\":\"b.txt\",\"path\":\"" + t.at("d/b.txt") + "\",\"dir\":false,\"size\":3}");
}

TEST(LocalLs, LinksAreNotFoldersAndSortAmongFiles) {
  Tree t;
  t.folder("target");
  t.folder("d/m-folder");
  t.file("d/z-file", 2);
  std::filesystem::create_directory_symlink(t.at("target"), t.at("d/a-link"));
  std::filesystem::create_symlink(t.at("nowhere"), t.at("d/b-dangling"));
  auto got = read_local_dir(t.at("d"));
  ASSERT_TRUE(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"m-folder", "a-link", "b-dangling", "z-file"}));
  EXPECT_FALSE((*got)[1].dir);
  // The link's own size (the length of what it points to), not the folder's.
  EXPECT_EQ((*got)[1].size, t.at("target").size());
}

TEST(LocalLs, NameThatIsNotUtf8IsShownWithReplacementCharacter) {
  Tree t;
  t.file("d/x\xFFy", 1);
  auto got = read_local_dir(t.at("d"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].name, "x\xEF\xBF\xBDy");
  EXPECT_EQ((*got)[0].path, t.at("d") + "/x\xEF\xBF\xBDy");
}

TEST(LocalLs, PathIsJoinedWithoutDoublingTheSlash) {
  Tree t;
  t.file("d/f", 1);
  auto got = read_local_dir(t.at("d") + "/");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].path, t.at("d") + "/f");
  auto root = read_local_dir("/");
  ASSERT_TRUE(root);
  auto etc = std::find_if(root->begin(), root->end(), [](auto& e) { return e.name == "etc"; });
  ASSERT_NE(etc, root->end());
  EXPECT_EQ(etc->path, "/etc");
  EXPECT_TRUE(etc->dir);
}

TEST(LocalLs, WhatCannotBeOpenedFailsWithThePathAndTheSystemText) {
  Tree t;
  const std::string file = t.file("plain.txt", 1);
  const std::pair<std::string, std::string> cases[] = {
      {file, "Không mở được " + file + ": Not a directory (os error 20)"},
      {t.at("missing"), "Không mở được " + t.at("missing") + ": No such file or directory (os error 2)"},
      {"", "Không mở được : No such file or directory (os error 2)"},
      {"rel", "Không mở được rel: Đường dẫn không phải đường dẫn tuyệt đối: rel"},
      {t.root().string() + std::string(1, '\0') + "x",
       "Không mở được " + t.root().string() + std::string(1, '\0') + "x: Đường dẫn có ký tự NUL"},
  };
  for (const auto& [path, want] : cases) {
    auto got = read_local_dir(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().text(), want);
  }
}

LocalEntry entry(std::string name, bool dir = false) { return {std::move(name), "", dir, 0}; }

TEST(LocalListOrder, FullUnicodeLowerCaseByCodePointStable) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      // No natural number order and no language collation.
      {{"9.txt", "10.txt"}, {"10.txt", "9.txt"}},
      {{"ă", "b"}, {"b", "ă"}},
      // Equal keys keep the order they came in.
      {{"B", "b", "a", "A"}, {"a", "A", "B", "b"}},
      // A prefix comes first.
      {{"ab", "a"}, {"a", "ab"}},
      // U+0130 lower-cases to two characters (i and a combining dot), so it follows "ia".
      {{"\u0130", "ia", "i"}, {"i", "ia", "\u0130"}},
      // No Turkish rule: I lower-cases to i, not to dotless ı.
      {{"J", "\u0131", "I"}, {"I", "J", "\u0131"}},
      // A final capital sigma becomes ς (U+03C2), which sorts before σ.
      {{"\u03B1\u03C3", "\u0391\u03A3", "\u03B1\u03C2"}, {"\u0391\u03A3", "\u03B1\u03C2", "\u03B1\u03C3"}},
  };
  for (const auto& [in, want] : cases) {
    std::vector<LocalEntry> v;
    for (const auto& n : in) v.push_back(entry(n));
    sort_local_entries(v);
    EXPECT_EQ(names(v), want) << in.front();
  }
  // Folders first; names equal but for case keep their order, either way round.
  for (const std::vector<std::string>& files : {std::vector<std::string>{"a", "A"}, std::vector<std::string>{"A", "a"}}) {
    std::vector<LocalEntry> v = {entry(files[0]), entry("z", true), entry(files[1])};
    sort_local_entries(v);
    EXPECT_EQ(names(v), (std::vector<std::string>{"z", files[0], files[1]}));
  }
}

}  // namespace
}  // namespace brimvale
