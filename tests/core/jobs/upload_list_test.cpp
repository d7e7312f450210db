// The upload's file list: rels with and without the tree, left-out names,
// links, names that are not UTF-8, times before 1970, unreadable choices.
#include "core/jobs/upload_list.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/as_nobody.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Keys by rel, so a duplicate rel keeps only the last path.
std::map<std::string, std::string> by_rel(const std::vector<LocalFile>& files) {
  std::map<std::string, std::string> out;
  for (const auto& f : files) out[f.rel] = f.path.native();
  return out;
}

TEST(UploadList, LastComponent) {
  EXPECT_EQ(last_component("/home/u/Ảnh"), "Ảnh");
  EXPECT_EQ(last_component("/home/u/Ảnh//"), "Ảnh");
  EXPECT_EQ(last_component("b.txt"), "b.txt");
  // The root, an empty path and paths ending in ".." or "." have no usable last name.
  EXPECT_EQ(last_component("/"), std::nullopt);
  EXPECT_EQ(last_component(""), std::nullopt);
  EXPECT_EQ(last_component("/a/.."), std::nullopt);
  EXPECT_EQ(last_component("/a/."), std::nullopt);
}

TEST(UploadList, FoldersKeepOrFlattenTheirTreeAndLeaveJunkOut) {
  test::TempDir d;
  d.write("Ảnh/a.jpg", "a");
  d.write("Ảnh/2024/b.jpg", "bb");
  // These names and a folder of this name are left out wherever they appear below a chosen folder.
  for (const char* junk : {"Thumbs.db", ".DS_Store", "._a.jpg", "video.mp4.part", "desktop.ini",
                           ".brimvale_thung_rac/old.jpg"}) {
    d.write(std::string("Ảnh/") + junk, "j");
  }
  // Matching is case-sensitive, so this lower-case variant is an ordinary file and is listed.
  d.write("Ảnh/thumbs.db", "kept");  // other case: an ordinary name
  d.write("elsewhere/secret.txt", "s");
  fs::create_directory_symlink(d / "elsewhere", d / "Ảnh/link");
  fs::create_symlink(d / "elsewhere/secret.txt", d / "Ảnh/file-link.txt");
  const std::string root = (d / "Ảnh").string();

  auto kept = list_upload_files({root}, true);
  ASSERT_TRUE(kept.has_value());
  auto rels = by_rel(*kept);
  // Three files: both links inside the chosen folder are neither followed nor listed.
  EXPECT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels.count("Ảnh/a.jpg"), 1u);
  EXPECT_EQ(rels.count("Ảnh/2024/b.jpg"), 1u);
  EXPECT_EQ(rels.count("Ảnh/thumbs.db"), 1u);
  // Rels start with the chosen folder's name, while paths keep the full source location.
  EXPECT_EQ(rels["Ảnh/2024/b.jpg"], root + "/2024/b.jpg");

  // Without the tree, b.jpg from 2024 is listed directly under the chosen folder's name.
  auto flat = list_upload_files({root}, false);
  ASSERT_TRUE(flat.has_value());
  rels = by_rel(*flat);
  EXPECT_EQ(rels.count("Ảnh/b.jpg"), 1u);
  EXPECT_EQ(rels.count("Ảnh/a.jpg"), 1u);
}

TEST(UploadList, ChosenFilesLinksAndOddNames) {
  test::TempDir d;
  const auto ini = d.write("docs/desktop.ini", "x");
  d.write("real/in.txt", "in");
  fs::create_directory_symlink(d / "real", d / "chosen-link");
  const auto old = d.write("old.txt", "o");
  // UTIME_OMIT leaves the access time alone, while the modification time is set to -86400, a day
  // before the epoch.
  const timespec t[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), t, 0), 0);
  const std::string odd = (d / "x\xff.bin").string();
  d.write("x\xff.bin", "odd");
  d.write("x\xff-dir/in\xfe.txt", "odd2");

  auto r = list_upload_files({ini.string(), (d / "chosen-link").string(), old.string(), odd,
                              (d / "x\xff-dir").string()},
                             true);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 5u);
  // Junk names are only dropped below a chosen folder, not when a file is chosen directly.
  EXPECT_EQ((*r)[0].rel, "desktop.ini");  // chosen directly: never junk
  EXPECT_EQ((*r)[1].rel, "chosen-link/in.txt");  // a chosen link is followed
  EXPECT_EQ((*r)[2].rel, "old.txt");
  // A time before 1970 survives as a negative number of seconds.
  EXPECT_EQ((*r)[2].mtime, -86400);
  EXPECT_EQ((*r)[3].rel, "tep");
  // The rel for a name that is not UTF-8 is replaced, but the path keeps the original bytes so the
  // file can still be opened.
  EXPECT_EQ((*r)[3].path.native(), odd);  // opened by its real bytes
  // Inside a replaced folder name, the file name becomes a lossy rel while its path keeps both
  // original names.
  EXPECT_EQ((*r)[4].rel, "thu-muc/in\xEF\xBF\xBD.txt");
  EXPECT_EQ((*r)[4].path.native(), (d / "x\xff-dir/in\xfe.txt").string());
}

TEST(UploadList, AChosenPathThatCannotBeExaminedStopsTheListing) {
  test::TempDir d;
  d.write("a.txt", "a");
  fs::create_symlink(d / "nowhere", d / "dangling");
  // A missing file and a dangling link both fail the whole listing, even though a.txt alone would
  // list.
  for (const fs::path& bad : {d / "gone.txt", d / "dangling"}) {
    auto r = list_upload_files({(d / "a.txt").string(), bad.string()}, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Không đọc được " + bad.string());
    EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");
  }
}

TEST(UploadList, AFolderThatCannotBeReadIsNamedAndTheRestIsListed) {
  test::TempDir d;
  d.write("u/locked/secret.txt", "s");
  d.write("u/sub/locked/deep.txt", "s");
  d.write("u/open.txt", "o");
  // The temp root is opened to others so the unprivileged user can reach u at all.
  fs::permissions(d.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(d / "u/locked", fs::perms::none);
  fs::permissions(d / "u/sub/locked", fs::perms::none);
  const std::string denied = "Không có quyền — Permission denied (os error 13)";
  // Root ignores permission bits, so the check runs as an unprivileged user. Distinct return codes
  // show which check failed, and -1 means the switch was impossible.
  const int code = test::as_nobody([&] {
    for (bool keep_tree : {true, false}) {
      std::vector<UnlistedPath> unlisted;
      auto r = list_upload_files({(d / "u").string()}, keep_tree, nullptr, &unlisted);
      // Unreadable folders are not errors of the call: the readable file is still listed and each
      // locked folder is reported separately.
      if (!r || r->size() != 1 || (*r)[0].rel != "u/open.txt") return 1;
      std::vector<std::pair<std::string, std::string>> got;
      for (const UnlistedPath& u : unlisted) got.emplace_back(u.rel, u.error.text());
      std::sort(got.begin(), got.end());
      const std::vector<std::pair<std::string, std::string>> want = {
          {"u/locked", "Không đọc được " + (d / "u/locked").string() + ": " + denied},
          {"u/sub/locked", "Không đọc được " + (d / "u/sub/locked").string() + ": " + denied}};
      if (got != want) return 2;
    }
    // A chosen folder that cannot be read at all is named too.
    std::vector<UnlistedPath> unlisted;
    auto r = list_upload_files({(d / "u/locked").string()}, true, nullptr, &unlisted);
    // A chosen folder that cannot be read yields an empty list with one entry named after its last
    // component.
    if (!r || !r->empty() || unlisted.size() != 1 || unlisted[0].rel != "locked") return 3;
    return 0;
  });
  // Restores access so TempDir can delete the tree.
  fs::permissions(d / "u/locked", fs::perms::owner_all);
  fs::permissions(d / "u/sub/locked", fs::perms::owner_all);
  if (code == -1) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(code, 0);
}

TEST(UploadList, ACancelledListingStopsWithDaHuy) {
  test::TempDir d;
  for (int i = 0; i < 20; ++i) d.write("x/" + std::to_string(i) + "/a.txt", "a");
  CancelToken cancel;
  // Cancelled before the call, so the walk stops with the cancellation text rather than a partial
  // list.
  cancel.cancel();
  auto r = list_upload_files({(d / "x").string()}, true, &cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Đã huỷ");
}

TEST(UploadList, AFolderOfOnlyLeftOutNamesGivesNothing) {
  test::TempDir d;
  d.write("x/Thumbs.db", "t");
  d.write("y.part/a.txt", "a");
  // A folder whose own name ends in .part is left out with everything in it, so the result is
  // empty yet still a success.
  auto r = list_upload_files({(d / "x").string(), (d / "y.part").string()}, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace brimvale
