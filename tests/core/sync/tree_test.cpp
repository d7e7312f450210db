// Writing inside a synchronised tree: the trash layout and its numbering,
// putting a file in place, and no write through a link below the root.
#include "core/sync/tree.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Every path lives below tmp's "root" folder, and write and read take paths relative to that root.
// Tests can therefore name files just as the tree functions address them.
class SyncTree : public ::testing::Test {
 protected:
  // Nothing in the fixture creates this folder: a test that writes no file makes it itself, as the
  // missing-file test does.
  fs::path root() const { return tmp.path() / "root"; }
  fs::path write(const std::string& rel, const std::string& content) {
    return tmp.write("root/" + rel, content);
  }
  std::string read(const std::string& rel) const { return tmp.read("root/" + rel); }
  test::TempDir tmp;
};

TEST_F(SyncTree, RelativePathsARunMayAddress) {
  // Non-ASCII letters, spaces, a leading dot and two dots inside a name are all accepted; only
  // whole "." or ".." components are refused.
  for (const char* ok : {"a", "a/b.txt", "Ảnh/2024/x y.jpg", ".hidden", "a..b"}) EXPECT_TRUE(rel_is_safe(ok)) << ok;
  // Refused forms are empty, absolute, a trailing or doubled slash, any "." or ".." component, and
  // an embedded NUL. The NUL case is built with length 3 so the byte after it stays in the string.
  for (const std::string& bad : std::vector<std::string>{"", "/a", "a/", "a//b", ".", "..", "a/../b", "./a", "a/.", std::string("a\0b", 3)}) {
    EXPECT_FALSE(rel_is_safe(bad)) << bad;
  }
}

// The same three paths are trashed three times under one stamp, so the later copies collide with
// what the stamp folder holds. A collision gets " (n)" before the extension, as in "f (2).txt". A
// name with no extension, including ".bashrc", gets it at the end, as in "README (3)". The folders
// d/e are rebuilt under the stamp.
TEST_F(SyncTree, TrashKeepsTheTreeAndNeverReplacesWhatItHolds) {
  for (int round = 1; round <= 3; ++round) {
    write("d/e/f.txt", "v" + std::to_string(round));
    write("README", "r" + std::to_string(round));
    write(".bashrc", "b" + std::to_string(round));
    ASSERT_TRUE(move_to_trash(root(), "d/e/f.txt", "2024-05-06_0708"));
    ASSERT_TRUE(move_to_trash(root(), "README", "2024-05-06_0708"));
    ASSERT_TRUE(move_to_trash(root(), ".bashrc", "2024-05-06_0708"));
    // Trashing moves the file, so the original path is empty after every round.
    EXPECT_FALSE(fs::exists(root() / "d/e/f.txt"));
  }
  // Layout: the trash folder at the tree root, then the stamp folder, then the file's own relative
  // path.
  const std::string t = ".brimvale_thung_rac/2024-05-06_0708/";
  EXPECT_EQ(read(t + "d/e/f.txt"), "v1");
  EXPECT_EQ(read(t + "d/e/f (2).txt"), "v2");
  EXPECT_EQ(read(t + "d/e/f (3).txt"), "v3");
  EXPECT_EQ(read(t + "README (3)"), "r3");
  EXPECT_EQ(read(t + ".bashrc (2)"), "b2");
}

TEST_F(SyncTree, TrashingAMissingFileFailsWithTheSystemText) {
  fs::create_directories(root());
  auto r = move_to_trash(root(), "nope.txt", "s");
  ASSERT_FALSE(r);
  // The system message for errno 2, followed by the number in this fixed form.
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST_F(SyncTree, NothingIsWrittenOrMovedThroughALinkBelowTheRoot) {
  fs::create_directories(tmp.path() / "outside");
  tmp.write("outside/f.txt", "theirs");
  write("own.txt", "mine");
  fs::create_directory_symlink(tmp.path() / "outside", root() / "link");

  // The path passes rel_is_safe, yet the walk stops at the linked component. The error names that
  // component's path, not the file.
  auto moved = move_to_trash(root(), "link/f.txt", "s");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(),
            "Không ghi được " + (root() / "link").string() + ": đường dẫn đi qua liên kết tượng trưng");
  EXPECT_EQ(tmp.read("outside/f.txt"), "theirs");

  // Opening through the link fails and makes no new file on the far side.
  auto made = open_below(root(), "link/new", true);
  ASSERT_FALSE(made);
  EXPECT_FALSE(fs::exists(tmp.path() / "outside/new"));

  // A trash folder planted as a link: the file stays where it is.
  fs::create_directory_symlink(tmp.path() / "outside", root() / ".brimvale_thung_rac");
  // With the trash folder itself a link, the move is refused before the file leaves its place.
  EXPECT_FALSE(move_to_trash(root(), "own.txt", "s"));
  EXPECT_EQ(read("own.txt"), "mine");
  EXPECT_FALSE(fs::exists(tmp.path() / "outside/s"));

  // The root itself may be a link.
  fs::create_directory_symlink(root(), tmp.path() / "root-link");
  // fs::remove on the symlink removes the link only, so the next move can make a real trash
  // folder.
  fs::remove(root() / ".brimvale_thung_rac");
  // A linked root is accepted, and the trash lands in the real root's folder.
  EXPECT_TRUE(move_to_trash(tmp.path() / "root-link", "own.txt", "s"));
  EXPECT_EQ(read(".brimvale_thung_rac/s/own.txt"), "mine");
}

// put_in_place_at takes the root, a directory fd for the file's parent, the target's relative
// path, the staged name inside that directory and a stamp. Any existing target goes to the trash
// under the stamp, and the staged file takes the target's name.
TEST_F(SyncTree, PutInPlaceSendsTheOldFileToTheTrash) {
  write("a/x.txt", "old");
  write("a/.staged.part", "new");
  // O_PATH opens the directory only as a handle for the *at calls, and UniqueFd closes it at scope
  // end.
  const UniqueFd a(::open((root() / "a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(a);
  auto put = [&](std::string_view rel, std::string_view staged) { return put_in_place_at(root(), a.get(), rel, staged, "s"); };
  ASSERT_TRUE(put("a/x.txt", ".staged.part"));
  EXPECT_EQ(read("a/x.txt"), "new");
  EXPECT_EQ(read(".brimvale_thung_rac/s/a/x.txt"), "old");
  EXPECT_FALSE(fs::exists(root() / "a/.staged.part"));

  write("a/.staged2.part", "first");
  // With nothing at a/y.txt, the staged file simply takes the name.
  ASSERT_TRUE(put("a/y.txt", ".staged2.part"));
  EXPECT_EQ(read("a/y.txt"), "first");

  // A folder in the way is left alone.
  fs::create_directories(root() / "a/dir/inside");
  write("a/.staged3.part", "f");
  // A directory at the target is never trashed or replaced; the call fails and the directory keeps
  // its contents.
  EXPECT_FALSE(put("a/dir", ".staged3.part"));
  EXPECT_TRUE(fs::is_directory(root() / "a/dir/inside"));
}

// A trash folder on another file system (a mount inside the tree): the file
// is copied, with its time, and then removed.
TEST_F(SyncTree, TrashOnAnotherFileSystemCopiesAndRemoves) {
  write("f.txt", "content");
  // The access and modification times are both set to 1000000 seconds, so the copy on the other
  // file system can be checked for the kept time.
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "f.txt").c_str(), times, 0), 0);
  const fs::path trash = root() / ".brimvale_thung_rac";
  fs::create_directories(trash);
  // Mounting needs privilege, so the test is skipped where mount fails.
  if (::mount("tmpfs", trash.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Both moves, both reads and the stat run before umount, and the assertions only after it. That
  // way an early ASSERT return can never leave the tmpfs mounted.
  auto moved = move_to_trash(root(), "f.txt", "s");
  write("f.txt", "again");
  // The second copy collides in the stamp folder and is numbered "f (2).txt", as on a plain
  // rename.
  auto second = move_to_trash(root(), "f.txt", "s");
  const std::string first_copy = read(".brimvale_thung_rac/s/f.txt");
  const std::string second_copy = read(".brimvale_thung_rac/s/f (2).txt");
  struct stat st {};
  ::stat((trash / "s/f.txt").c_str(), &st);
  ::umount(trash.c_str());
  ASSERT_TRUE(moved) << moved.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(first_copy, "content");
  EXPECT_EQ(second_copy, "again");
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
  EXPECT_FALSE(fs::exists(root() / "f.txt"));
}

// is_mount_point is false for a fresh folder, true for "/" and true once a tmpfs sits on the
// folder. The result is read before umount and asserted after it.
TEST_F(SyncTree, MountPoints) {
  fs::create_directories(root() / "m");
  EXPECT_FALSE(is_mount_point(root() / "m"));
  EXPECT_TRUE(is_mount_point("/"));
  if (::mount("tmpfs", (root() / "m").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount";
  const bool mounted = is_mount_point(root() / "m");
  ::umount((root() / "m").c_str());
  EXPECT_TRUE(mounted);
}

}  // namespace
}  // namespace brimvale
