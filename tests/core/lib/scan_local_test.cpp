// The local folder walk: junk names, links, roots, names that are not UTF-8.
#include "core/lib/scan_local.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

class ScanLocal : public ::testing::Test {
 protected:
  // Writes size bytes of 'x' at rel below the temporary folder and returns its path. Distinct
  // sizes let by_rel tell the files apart.
  fs::path file(const std::string& rel, std::size_t size = 1) { return tmp.write(rel, std::string(size, 'x')); }
  // rel -> size of every record, for order-free checks.
  static std::map<std::string, std::uint64_t> by_rel(const std::vector<LocalFile>& files) {
    std::map<std::string, std::uint64_t> m;
    for (const auto& f : files) m[f.rel] = f.size;
    return m;
  }

  test::TempDir tmp;
  // A reference into tmp. It is valid because tmp is declared, and so built, before it.
  const fs::path& root = tmp.path();
};

TEST_F(ScanLocal, LeavesOutJunkNamesAndEverythingBelowJunkFolders) {
  // The junk tried here is three exact names, a .part suffix on a bare name and on clip.mp4, a ._
  // prefix, and the .brimvale_thung_rac folder. Folders named ._dir and keep.part are junk too, so
  // nothing below them is listed.
  file("t/Thumbs.db");
  file("t/desktop.ini");
  file("t/.DS_Store");
  file("t/.part");
  file("t/clip.mp4.part");
  file("t/._x");
  file("t/._dir/inside.txt");
  file("t/.brimvale_thung_rac/2024-01-01_1200/old.txt");
  file("t/keep.part/inside.txt");
  // The rule is case-sensitive and exact: these are ordinary files.
  file("t/Desktop.ini", 2);
  file("t/THUMBS.DB", 3);
  file("t/x.PART", 4);
  file("t/.hidden", 5);
  file("t/a_.txt", 6);
  file("t/sub/deep/b.txt", 7);
  auto got = scan_local(root / "t");
  std::map<std::string, std::uint64_t> want = {{"Desktop.ini", 2}, {"THUMBS.DB", 3},
                                               {"x.PART", 4},      {".hidden", 5},
                                               {"a_.txt", 6},      {"sub/deep/b.txt", 7}};
  EXPECT_EQ(by_rel(got), want);
  // path is the root joined with rel, so rel is relative to the root.
  for (const auto& f : got) EXPECT_EQ(f.path, root / "t" / f.rel);
}

TEST_F(ScanLocal, JunkRootGivesNothingAndFileRootGivesItself) {
  // Each junk name is used as the root itself. It gives nothing, even though the a.txt inside it
  // is an ordinary file.
  for (std::string junk : {"x.part", "._x", ".brimvale_thung_rac", "Thumbs.db"}) {
    file(junk + "/a.txt");
    EXPECT_TRUE(scan_local(root / junk).empty()) << junk;
    // The real last component counts, however the root is written.
    for (std::string tail : {"/", "/.", "/./", "//.//"}) {
      EXPECT_TRUE(scan_local((root / junk).string() + tail).empty()) << junk << tail;
    }
    fs::create_directory(root / junk / "sub");
    EXPECT_TRUE(scan_local((root / junk).string() + "/sub/..").empty()) << junk << "/sub/..";
  }
  // A root that is a regular file yields one record: its path is the root as given, its rel is
  // empty and its size is the file's 10 bytes.
  fs::path one = file("one.bin", 10);
  auto got = scan_local(one);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, one);
  EXPECT_EQ(got[0].rel, "");
  EXPECT_EQ(got[0].size, 10u);
  EXPECT_TRUE(scan_local(root / "missing").empty());
  EXPECT_TRUE(scan_local(fs::path()).empty());
}

TEST_F(ScanLocal, RootIsJoinedUnchangedWithTrailingSlash) {
  file("r/a/b.txt");
  auto got = scan_local((root / "r").string() + "/");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path.string(), (root / "r").string() + "/a/b.txt");
  EXPECT_EQ(got[0].rel, "a/b.txt");
}

TEST_F(ScanLocal, LinksBelowTheRootAreNeitherListedNorFollowedButALinkRootIs) {
  file("target/t.txt", 3);
  file("tree/real.txt", 4);
  // A file link, a folder link, a dangling link and a FIFO sit beside one regular file. Only
  // real.txt, with 4 bytes, is listed, and nothing is read through dir-link.
  fs::create_symlink(root / "target/t.txt", root / "tree/file-link");
  fs::create_directory_symlink(root / "target", root / "tree/dir-link");
  fs::create_symlink(root / "nowhere", root / "tree/dangling");
  ::mkfifo((root / "tree/fifo").c_str(), 0600);
  EXPECT_EQ(by_rel(scan_local(root / "tree")), (std::map<std::string, std::uint64_t>{{"real.txt", 4}}));

  // A root that is itself a folder link is followed, and the records keep the link's name in their
  // path, not the target's.
  fs::create_directory_symlink(root / "tree", root / "root-link");
  auto via_link = scan_local(root / "root-link");
  ASSERT_EQ(via_link.size(), 1u);
  EXPECT_EQ(via_link[0].path, root / "root-link/real.txt");
}

TEST_F(ScanLocal, WalksDepthFirstEnteringEachFolderWhereItIsMet) {
  for (std::string d : {"a", "b", "c"}) {
    // Three folders each hold five files plus inner/g, and w/top sits above them: 3 × 6 + 1 = 19
    // records.
    for (int i = 0; i < 5; ++i) file("w/" + d + "/f" + std::to_string(i));
    file("w/" + d + "/inner/g");
  }
  file("w/top");
  auto got = scan_local(root / "w");
  ASSERT_EQ(got.size(), 19u);
  // Each folder's files form one run, and a folder's inner folder sits inside its run.
  for (std::string d : {"a/", "b/", "c/"}) {
    // From the first record under a folder, the next six must all be under it: its five files and
    // inner/g, with no other folder's files mixed in.
    auto first = std::find_if(got.begin(), got.end(), [&](auto& f) { return f.rel.starts_with(d); });
    ASSERT_NE(first, got.end());
    EXPECT_TRUE(std::all_of(first, first + 6, [&](auto& f) { return f.rel.starts_with(d); })) << d;
  }
}

TEST_F(ScanLocal, NameThatIsNotUtf8GetsReplacementCharacterInRelOnly) {
  std::string raw = "bad\xFFname.txt";
  file("n/" + raw, 2);
  auto got = scan_local(root / "n");
  ASSERT_EQ(got.size(), 1u);
  // rel has the 0xFF byte replaced by the replacement character EF BF BD. path keeps the raw
  // bytes, so it still opens the file.
  EXPECT_EQ(got[0].rel, "bad\xEF\xBF\xBDname.txt");
  // The path still names the real file.
  EXPECT_EQ(got[0].path, root / "n" / raw);
  EXPECT_TRUE(fs::exists(got[0].path));
}

TEST_F(ScanLocal, ModificationTimeInWholeSecondsBefore1970Too) {
  fs::path newer = file("m/new.txt");
  fs::path older = file("m/old.txt");
  // UTIME_OMIT leaves the access time alone. Only the modification time is set, once with
  // 999999999 nanoseconds and once to a day before 1970.
  struct timespec t1[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
  struct timespec t2[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, newer.c_str(), t1, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), t2, 0), 0);
  std::map<std::string, std::int64_t> m;
  for (const auto& f : scan_local(root / "m")) m[f.rel] = f.mtime;
  // The nanoseconds are dropped rather than rounded up, and the negative time comes back
  // unchanged.
  EXPECT_EQ(m["new.txt"], 1700000000);
  EXPECT_EQ(m["old.txt"], -86400);
}

TEST_F(ScanLocal, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  // root ignores the mode bits, so it would read the locked folder and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  file("u/locked/secret.txt");
  file("u/open.txt");
  fs::permissions(root / "u/locked", fs::perms::none);
  EXPECT_EQ(by_rel(scan_local(root / "u")), (std::map<std::string, std::uint64_t>{{"open.txt", 1}}));
  fs::permissions(root / "u/locked", fs::perms::owner_all);
}

using test::as_nobody;

TEST_F(ScanLocal, SyncWalkReportsWhatItCouldNotRead) {
  file("u/locked/secret.txt");
  file("u/open.txt");
  file("u/sub/deeper/x.txt");
  // The unprivileged user of as_nobody needs read and search rights on every folder above u, hence
  // mode 0755 on the temporary root.
  fs::permissions(root, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(root / "u/locked", fs::perms::none);
  // The lambda runs as that user and returns 0 on success, or 1 to 4 for the first check that
  // failed. -1 means the switch of user did not happen.
  const int code = as_nobody([&] {
    LocalScan s = scan_tree(root / "u");
    if (s.files.size() != 2) return 1;
    // Two files are readable, open.txt and sub/deeper/x.txt. The one unreadable folder makes the
    // result incomplete and is recorded by its rel.
    if (s.gaps.complete() || s.gaps.unreadable_count != 1) return 2;
    if (s.gaps.unreadable != std::vector<std::string>{"locked"}) return 3;
    // The root itself unreadable: nothing, and said so.
    LocalScan top = scan_tree(root / "u/locked");
    if (!top.files.empty() || top.gaps.unreadable != std::vector<std::string>{""}) return 4;
    return 0;
  });
  // Permissions are restored before the result is checked, so even a failed or skipped run leaves
  // a removable folder.
  fs::permissions(root / "u/locked", fs::perms::owner_all);
  if (code == -1) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(code, 0);
  // Whole when everything reads.
  LocalScan whole = scan_tree(root / "u/sub");
  EXPECT_TRUE(whole.gaps.complete());
  EXPECT_EQ(whole.files.size(), 1u);
}

TEST_F(ScanLocal, SyncWalkLeavesOutNamesThatAreNotUtf8AndAJunkRootIsAHole) {
  file("n/ok.txt");
  file("n/bad\xFF.txt");
  file("n/dir\xFE/inside.txt");
  file("n/good/inner.txt");
  LocalScan s = scan_tree(root / "n");
  std::map<std::string, std::uint64_t> got;
  for (const auto& f : s.files) got[f.rel] = f.size;
  EXPECT_EQ(got, (std::map<std::string, std::uint64_t>{{"ok.txt", 1}, {"good/inner.txt", 1}}));
  // Two names count: the file bad\xFF.txt, and the folder dir\xFE, whose contents go with it.
  // not_utf8 lists each name in its replaced form, and complete() stays true with them.
  EXPECT_EQ(s.gaps.not_utf8_count, 2u);
  EXPECT_TRUE(s.gaps.complete());
  std::sort(s.gaps.not_utf8.begin(), s.gaps.not_utf8.end());
  EXPECT_EQ(s.gaps.not_utf8, (std::vector<std::string>{"bad\xEF\xBF\xBD.txt", "dir\xEF\xBF\xBD"}));
  // The measure walk still counts them (with a replaced name).
  EXPECT_EQ(scan_local(root / "n").size(), 4u);

  file("x.part/inside.txt");
  LocalScan junk = scan_tree(root / "x.part");
  EXPECT_TRUE(junk.files.empty());
  // A junk root is not an error. It sets root_junk instead, and that makes complete() false.
  EXPECT_TRUE(junk.gaps.root_junk);
  EXPECT_FALSE(junk.gaps.complete());
}

// A cancelled walk stops at the next folder, and within a few thousand
// entries of one large folder, instead of walking the whole tree.
TEST_F(ScanLocal, ACancelledWalkStopsAtTheNextFolder) {
  for (int d = 0; d < 5; ++d) {
    for (int f = 0; f < 3; ++f) file("d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  CancelToken cancel;
  std::size_t seen = 0;
  EXPECT_FALSE(walk_local(root, [&](const LocalFileRef&) {
    ++seen;
    cancel.cancel();
  }, &cancel));
  // The cancel is seen before the next folder is entered, so at most the first folder's three
  // files are reported.
  EXPECT_LE(seen, 3u);  // the first folder's files at most

  // One flat folder of 10,000 files.
  fs::create_directories(root / "flat");
  for (int f = 0; f < 10000; ++f) std::ofstream(root / "flat" / std::to_string(f)) << 'x';
  CancelToken flat_cancel;
  seen = 0;
  // This token has not fired yet, so the sync walk lists all 10000 files and is not marked
  // cancelled.
  LocalScan part = scan_tree(root / "flat", &flat_cancel);
  EXPECT_FALSE(part.cancelled);
  EXPECT_EQ(part.files.size(), 10000u);
  // Here the callback cancels on its first call, inside a single folder. At most 4096 files may
  // still be reported after that.
  EXPECT_FALSE(walk_local(root / "flat", [&](const LocalFileRef&) {
    ++seen;
    flat_cancel.cancel();
  }, &flat_cancel));
  EXPECT_LE(seen, 4096u);
  // A token that fired before the walk: nothing below the root is entered.
  EXPECT_TRUE(scan_tree(root, &flat_cancel).cancelled);
}

// The sync walk lists folders on several threads: its files, and the names
// it could not take, come in the order of the one-thread walk all the same.
TEST_F(ScanLocal, SyncWalkGivesTheOneThreadWalksOrder) {
  for (int a = 0; a < 6; ++a) {
    const std::string top = "w/a" + std::to_string(a);
    for (int i = 0; i < 40; ++i) {
      file(top + "/f" + std::to_string(i), static_cast<std::size_t>(i));
      if (i % 10 == 3) file(top + "/d" + std::to_string(i) + "/g/deep.txt");
      if (i % 10 == 5) file(top + "/d" + std::to_string(i) + "/x.txt");
    }
    file(top + "/bad\xFF" + std::to_string(a));
  }
  // Both walks leave out the .brimvale_thung_rac folder and the link to a0, so neither may add
  // files.
  file("w/.brimvale_thung_rac/old.txt");
  fs::create_directory_symlink(root / "w/a0", root / "w/link");
  const std::string lossy = "\xEF\xBF\xBD";

  const std::vector<LocalFile> one = scan_local(root / "w");
  std::vector<std::string> want_files, want_bad;
  // The one-thread walk's list is split by whether rel holds the replacement character. Those
  // records, cut to their rel, are the expected not_utf8 names, and the rest are the expected
  // files.
  for (const LocalFile& f : one) {
    (f.rel.find(lossy) == std::string::npos ? want_files : want_bad).push_back(f.rel + "|" + f.path.string());
  }
  for (std::string& b : want_bad) b = b.substr(0, b.find('|'));
  // Three rounds are run, because a wrong order from the threaded listing might show only on some
  // runs.
  for (int round = 0; round < 3; ++round) {
    const LocalScan s = scan_tree(root / "w");
    std::vector<std::string> got;
    for (const LocalFile& f : s.files) got.push_back(f.rel + "|" + f.path.string());
    EXPECT_EQ(got, want_files);
    EXPECT_EQ(s.gaps.not_utf8, want_bad);
    EXPECT_TRUE(s.gaps.complete());
  }
  EXPECT_EQ(want_files.size(), 6u * 48u);
}

// A sync walk into the caller's own records: the same files, in the
// one-thread walk's order, each made once, after one reserve of their
// number; the same gaps as the walk's own records; nothing at all from a
// cancelled walk.
TEST_F(ScanLocal, SyncWalkIntoOwnRecordsKeepsTheWalksOrderAndGaps) {
  struct Rec {
    std::string line;
  };
  // Records each reserve call, and each add as rel|path|size. This lets the test require exactly
  // one reserve of the final count and the same order of adds.
  struct Counting final : ScanSink {
    std::vector<std::size_t> reserved;
    std::vector<std::string> got;
    void reserve(std::size_t n) override { reserved.push_back(n); }
    void add(LocalFile&& f) override { got.push_back(f.rel + "|" + f.path.string() + "|" + std::to_string(f.size)); }
  };
  for (int a = 0; a < 4; ++a) {
    const std::string top = "w/a" + std::to_string(a);
    for (int i = 0; i < 30; ++i) {
      file(top + "/f" + std::to_string(i), static_cast<std::size_t>(i));
      if (i % 10 == 3) file(top + "/d" + std::to_string(i) + "/g/deep.txt", 7);
    }
    file(top + "/bad\xFF" + std::to_string(a));
  }
  // None of these adds a file: the junk folder, the folder link, the file link, the FIFO or the
  // locked folder. Only locked shows up, as unreadable.
  file("w/x.part/hidden.txt");
  fs::create_directory_symlink(root / "w/a0", root / "w/dir-link");
  fs::create_symlink(root / "w/a1/f1", root / "w/file-link");
  ::mkfifo((root / "w/fifo").c_str(), 0600);
  file("w/locked/secret.txt");
  fs::permissions(root, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(root / "w", fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(root / "w/locked", fs::perms::none);

  const int code = as_nobody([&] {
    const LocalScan own = scan_tree(root / "w", nullptr, false);
    std::vector<std::string> want;
    for (const LocalFile& f : own.files) want.push_back(f.rel + "|" + f.path.string() + "|" + std::to_string(f.size));
    std::size_t made = 0;
    // made counts the converter's calls, so each file must be converted exactly once.
    const TreeScan<Rec> recs = scan_tree_as<Rec>(root / "w", nullptr, false, [&](LocalFile&& f) {
      ++made;
      return Rec{f.rel + "|" + f.path.string() + "|" + std::to_string(f.size)};
    });
    std::vector<std::string> got;
    for (const Rec& r : recs.files) got.push_back(r.line);
    if (want.size() != 4u * 33u || got != want || made != want.size()) return 1;
    if (recs.gaps.unreadable != std::vector<std::string>{"locked"} || recs.gaps.not_utf8 != own.gaps.not_utf8 ||
        recs.gaps.not_utf8_count != 4 || recs.cancelled) {
      return 2;
    }
    Counting sink;
    ScanGaps gaps;
    if (!scan_tree_into(root / "w", nullptr, false, gaps, sink)) return 3;
    if (sink.reserved != std::vector<std::size_t>{want.size()} || sink.got != want) return 4;
    // In the one-thread walk's order: the measure walk's list less what the sync walk leaves out.
    std::vector<std::string> one;
    // scan_local keeps the names that are not UTF-8, in replaced form. Dropping those gives the
    // order the sync walk must follow.
    for (const LocalFile& f : scan_local(root / "w")) {
      if (f.rel.find("\xEF\xBF\xBD") == std::string::npos) one.push_back(f.rel);
    }
    std::vector<std::string> rels;
    for (const std::string& line : got) rels.push_back(line.substr(0, line.find('|')));
    return rels == one ? 0 : 5;
  });
  fs::permissions(root / "w/locked", fs::perms::owner_all);
  if (code == -1) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(code, 0);

  // A root that is a file: that one file, its path the root, with no reserve.
  Counting one;
  ScanGaps gaps;
  // f5 was written with 5 bytes. Its one record therefore has an empty rel, the root as its path
  // and size 5.
  EXPECT_TRUE(scan_tree_into(root / "w/a0/f5", nullptr, false, gaps, one));
  EXPECT_TRUE(one.reserved.empty());
  EXPECT_EQ(one.got, std::vector<std::string>{"|" + (root / "w/a0/f5").string() + "|5"});
  // A cancelled walk hands over nothing.
  CancelToken cancel;
  cancel.cancel();
  Counting none;
  // With the token already fired, scan_tree_into returns false before it reserves or adds
  // anything.
  EXPECT_FALSE(scan_tree_into(root / "w", &cancel, false, gaps, none));
  EXPECT_TRUE(none.reserved.empty());
  EXPECT_TRUE(none.got.empty());
}

TEST(IsJunkName, ExactNamesPrefixAndSuffix) {
  for (const char* junk : {".DS_Store", "Thumbs.db", "desktop.ini", ".brimvale_thung_rac", "._",
                           "._anything", ".part", "a.part"}) {
    // Junk is an exact name, a ._ prefix or a .part suffix. The bare prefix and the bare suffix
    // count too.
    EXPECT_TRUE(is_junk_name(junk)) << junk;
  }
  // Case matters, and extra characters break an exact match. The empty name is not junk.
  for (const char* ok : {"", "Desktop.ini", "thumbs.db", ".DS_Store2", "_.x", "a.part.txt",
                         "a.Part", ".brimvale_thung_rac2"}) {
    EXPECT_FALSE(is_junk_name(ok)) << ok;
  }
}

TEST(TextFromBytes, ReplacesEachBrokenSequenceOnce) {
  // A cut-short multi-byte sequence gets one replacement for its whole broken prefix. Bytes that
  // cannot begin a valid sequence get one each, as in the overlong, surrogate and too-large cases.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE1\xBA\xA2nh", "\xE1\xBA\xA2nh"},          // Ảnh
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // a four-byte character
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                    // cut short at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                // one replacement for the broken prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text_from_bytes(in), want);
}

}  // namespace
}  // namespace brimvale
