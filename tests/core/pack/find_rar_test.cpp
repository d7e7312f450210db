// The console RAR lookup: the setting first, then the install places, then PATH.
#include "core/pack/find_rar.hpp"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Fixture that builds a scratch tree under a temporary folder. file() writes a small shell script
// at a relative path and returns its full path. folder() creates directories and returns their
// path.
class FindRar : public ::testing::Test {
 protected:
  std::string file(const std::string& rel) { return tmp.write(rel, "#!/bin/sh\n").string(); }
  std::string folder(const std::string& rel) {
    fs::create_directories(root / rel);
    return (root / rel).string();
  }

  test::TempDir tmp;
  // root refers to the TempDir's own path, so tmp must be declared before it and must outlive it.
  const fs::path& root = tmp.path();
  // An install-place list whose only entry does not exist, so the setting and PATH are the only
  // sources of a hit.
  const std::string_view none[1] = {"/nonexistent/brimvale/rar"};
};

TEST_F(FindRar, TrimmedSettingWinsOverInstallPlacesAndPath) {
  std::string mine = file("mine/rar");
  std::string installed = file("usr/bin/rar");
  std::string in_path = file("bin/rar");
  const std::string_view places[] = {installed};
  // The setting is padded with a blank, a tab and an ideographic space (U+3000), and the exact
  // match shows all of them are trimmed. It wins even though the install place and the PATH folder
  // also hold rar.
  auto got = find_rar_in(" \t" + mine + "\u3000 ", root.string() + "/bin", places);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->string(), mine);
}

TEST_F(FindRar, SettingThatIsAFolderOrMissingFallsThrough) {
  std::string installed = file("usr/bin/rar");
  const std::string_view places[] = {"/nonexistent/brimvale/rar", installed};
  // The settings here are a folder, a missing path, blanks only and empty. Each falls through to
  // the install places, where the first missing entry is skipped.
  for (std::string setting : {folder("WinRAR"), (root / "gone").string(), std::string("   "),
                              std::string()}) {
    auto got = find_rar_in(setting, std::nullopt, places);
    ASSERT_TRUE(got) << setting;
    EXPECT_EQ(got->string(), installed) << setting;
  }
}

TEST_F(FindRar, PathFoldersAreTriedInOrderAndFoldersNamedRarDoNotCount) {
  folder("a/rar");  // a folder called rar is not the program
  std::string b = file("b/rar");
  file("c/rar");
  // This PATH opens with an empty entry, then a missing folder, then a folder holding a directory
  // named rar. Next comes b with a trailing slash, then c. The exact match on b shows the trailing
  // slash gives no doubled separator, and that c is never reached.
  std::string path = ":" + (root / "missing").string() + ":" + (root / "a").string() + ":" +
                     (root / "b").string() + "/:" + (root / "c").string();
  auto got = find_rar_in("", path, none);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->string(), b);
}

TEST_F(FindRar, LinkCountsByWhatItPointsTo) {
  std::string real = file("real/rar");
  folder("good");
  fs::create_symlink(real, root / "good/rar");
  folder("dangling");
  fs::create_symlink(root / "nowhere", root / "dangling/rar");
  // The dangling link comes first and is skipped. The result is the good link's own path, not its
  // target.
  auto got = find_rar_in("", (root / "dangling").string() + ":" + (root / "good").string(), none);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->string(), (root / "good/rar").string());
}

TEST_F(FindRar, NothingAnywhereGivesNothing) {
  folder("empty");
  EXPECT_FALSE(find_rar_in("", (root / "empty").string(), none));
  EXPECT_FALSE(find_rar_in("", std::nullopt, none));
  // No PATH at all and an empty PATH both yield nothing.
  EXPECT_FALSE(find_rar_in("", std::string(), none));
}

TEST_F(FindRar, EmptyPathEntryDoesNotMeanTheCurrentFolder) {
  file("cwd/rar");
  fs::path before = fs::current_path();
  fs::current_path(root / "cwd");
  // ":" holds only empty entries. Nothing is found even with rar in the working folder, so empty
  // entries are not read as ".".
  auto got = find_rar_in("", std::string(":"), none);
  // The working folder is restored before the check, so a failing assertion cannot strand later
  // tests in cwd.
  fs::current_path(before);
  EXPECT_FALSE(got);
}

TEST_F(FindRar, ProcessLookupReadsPathEachCall) {
  std::string b = file("b/rar");
  const char* old = std::getenv("PATH");
  // When PATH was unset, saved is empty, and the restore sets PATH to empty rather than unsetting
  // it.
  std::string saved = old ? old : "";
  ::setenv("PATH", (root / "b").string().c_str(), 1);
  auto first = find_rar("");
  // Removing the file between calls shows find_rar rereads the process PATH instead of keeping an
  // earlier answer.
  fs::remove(b);
  auto second = find_rar("");
  ::setenv("PATH", saved.c_str(), 1);
  // The machine may have a real rar in an install place; only PATH is under test.
  if (!fs::exists("/usr/bin/rar") && !fs::exists("/usr/local/bin/rar")) {
    ASSERT_TRUE(first);
    EXPECT_EQ(first->string(), b);
    EXPECT_FALSE(second);
  }
}

}  // namespace
}  // namespace brimvale
