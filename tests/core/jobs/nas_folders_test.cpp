/*
 * Exercises NasFolders, which hands out open descriptors for folders below a chosen root and
 * creates missing levels on the way. Concurrent callers asking for one path share one Folder
 * object, and only a bounded number of folders stay cached. A link or a file on the way fails with
 * its errno and the path of the component that stopped the walk.
 */
#include "core/jobs/nas_folders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <barrier>
#include <cerrno>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Whether the descriptor is the folder at `path` (same file system object).
bool is_folder_at(int fd, const fs::path& path) {
  struct stat a {};
  struct stat b {};
  // Both calls must succeed. Equal st_dev and st_ino mean one object, and since stat follows
  // links, a path reached through a linked root still matches.
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TEST(NasFolders, FoldersThatManyCopiesNeedAtOnceAreMadeOnceAndGivenToEach) {
  test::TempDir dir;
  NasFolders folders(dir.path());
  constexpr int kThreads = 16;
  // The barrier releases all threads together, so their opens overlap on the shared "a" and "a/b"
  // levels.
  std::barrier start(kThreads);
  // Each thread writes only its own slot, so these vectors need no lock; they are read after join.
  std::vector<std::string> faults(kThreads);
  std::vector<std::shared_ptr<NasFolders::Folder>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Half want one deep new folder, the others siblings below its parent.
      const fs::path rel = i % 2 == 0 ? fs::path("a/b/c") : fs::path(fmt::format("a/b/s{}", i));
      start.arrive_and_wait();
      auto f = folders.open(rel);
      if (!f) {
        faults[i] = fmt::format("{} at {}", f.error().error, f.error().at.string());
        return;
      }
      got[i] = *f;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    // Checked before got[i] is dereferenced, because a failed thread leaves it null.
    ASSERT_EQ(faults[i], "");
    const fs::path want = i % 2 == 0 ? dir / "a/b/c" : dir / fmt::format("a/b/s{}", i);
    EXPECT_EQ(got[i]->path, want);
    EXPECT_TRUE(is_folder_at(got[i]->fd.get(), want));
  }
  // Threads 0 and 2 both asked for "a/b/c"; pointer equality shows they got the same Folder, not
  // two openings.
  EXPECT_EQ(got[0], got[2]);  // the one folder, opened once
}

TEST(NasFolders, KeepsFewFoldersOpenAndOpensADroppedOneAgain) {
  test::TempDir dir;
  // The second argument is the cache size that held() is checked against.
  NasFolders folders(dir.path(), 3);
  auto first = folders.open("t/0");
  ASSERT_TRUE(first);
  for (int i = 1; i < 20; ++i) {
    auto f = folders.open(fmt::format("t/{}", i));
    ASSERT_TRUE(f);
    EXPECT_TRUE(is_folder_at((*f)->fd.get(), dir / fmt::format("t/{}", i)));
    EXPECT_LE(folders.held(), 3u);
  }
  // A folder still in use stays open after it was dropped from the cache.
  EXPECT_TRUE(is_folder_at((*first)->fd.get(), dir / "t/0"));
  auto again = folders.open("t/0");
  ASSERT_TRUE(again);
  // t/0 was evicted while first still holds it, so opening it again yields a distinct object for
  // the same folder.
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(is_folder_at((*again)->fd.get(), dir / "t/0"));
  auto root = folders.open("");
  ASSERT_TRUE(root);
  EXPECT_TRUE(is_folder_at((*root)->fd.get(), dir.path()));
}

TEST(NasFolders, AFolderRemovedWhileHeldIsMadeAgainAfterForget) {
  test::TempDir dir;
  NasFolders folders(dir.path());
  ASSERT_TRUE(folders.open("x/y"));
  fs::remove_all(dir / "x");
  // forget empties the cache, so the next open cannot reuse the descriptor of the removed x/y and
  // makes both levels again.
  folders.forget();
  EXPECT_EQ(folders.held(), 0u);
  auto f = folders.open("x/y");
  ASSERT_TRUE(f);
  EXPECT_TRUE(is_folder_at((*f)->fd.get(), dir / "x/y"));
}

TEST(NasFolders, ALinkOrAFileOnTheWayIsAFaultThatNamesIt) {
  test::TempDir dir;
  fs::create_directories(dir / "nas");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "nas/linked");
  dir.write("nas/plain", "a file");
  // The chosen folder itself may be a link.
  fs::create_directory_symlink(dir / "nas", dir / "chosen");
  NasFolders folders(dir / "chosen");
  struct Case {
    const char* rel;
    int error;
    const char* at;
  };
  // Each error is reported under the chosen link's own path, not its target. A link gives ELOOP
  // even with more below it, a file gives ENOTDIR, and ".." gives EINVAL.
  for (const Case& c : {Case{"linked", ELOOP, "chosen/linked"}, Case{"linked/deeper", ELOOP, "chosen/linked"},
                        Case{"plain/deeper", ENOTDIR, "chosen/plain"}, Case{"ok/../..", EINVAL, "chosen/ok/.."}}) {
    SCOPED_TRACE(c.rel);
    auto f = folders.open(c.rel);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().error, c.error);
    EXPECT_EQ(f.error().at, dir / c.at);
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  auto ok = folders.open("ok");
  ASSERT_TRUE(ok);
  // A folder made below the linked root lands in the link's target.
  EXPECT_TRUE(is_folder_at((*ok)->fd.get(), dir / "nas/ok"));
}

}  // namespace
}  // namespace brimvale
