/*
 * Tests for copy_to_nas, which copies a local source to a target through a part file, creates
 * missing folders, returns the byte count and optionally sets the modification time. Failures and
 * cancellation must leave no part file and must not change an existing target. The last test
 * covers FlushTargets, which keeps one noted folder per file system and empties itself on flush.
 */
#include "core/jobs/nas_copy.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>

#include "core/jobs/flush_targets.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs.hpp"
#include "tests/support/tree_files.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Fills deterministic bytes that depend on both the offset and the 4096-byte block. For example, i
// = 0 gives 0 but i = 4096 gives (536576 + 1) & 0xFF = 1, so a misplaced block changes the
// content.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return s;
}

using test::slurp;

class NasCopy : public ::testing::Test {
 protected:
  test::TempDir dir_;
  TaskList jobs_{1};
  std::shared_ptr<Task> task_ = new_task(jobs_, "nas", "t", "d", 4, false);
};

TEST_F(NasCopy, CopiesWholeFilesOfEverySizeThroughAPartFileAndCreatesFolders) {
  // The sizes are empty, one byte, 1 MiB and 3670019 bytes. The same source and target are reused,
  // so later sizes also replace the previous target.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20,
                           (std::size_t{7} << 19) + 3}) {
    SCOPED_TRACE(size);
    const std::string data = pattern(size);
    const auto src = dir_.write("src.bin", data);
    const fs::path target = dir_ / "nas" / "a" / "b" / "out.bin";
    auto r = copy_to_nas(src, target, std::nullopt, *task_);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, size);
    EXPECT_EQ(slurp(target), data);
    EXPECT_FALSE(fs::exists(dir_ / "nas" / "a" / "b" / "out.bin.part"));
  }
}

TEST_F(NasCopy, ReadsSourcesThatCannotBeCopiedByTheKernel) {
  // procfs shows size 0 for files that do have content.
  const std::string want = slurp("/proc/version");
  ASSERT_FALSE(want.empty());
  // The copy has to read until end of file rather than trust the size, and it returns the number
  // of bytes it actually read.
  auto r = copy_to_nas("/proc/version", dir_ / "version.txt", std::nullopt, *task_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, want.size());
  EXPECT_EQ(dir_.read("version.txt"), want);
}

// The folders exist even though the source is missing, so they are created before the source is
// opened.
TEST_F(NasCopy, AMissingSourceNamesTheSourceAfterTheFoldersAreMade) {
  const fs::path target = dir_ / "nas" / "x" / "f.txt";
  auto r = copy_to_nas(dir_ / "gone.txt", target, std::nullopt, *task_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Không đọc được " + (dir_ / "gone.txt").string() + ": "))
      << r.error().text();
  EXPECT_TRUE(fs::is_directory(dir_ / "nas" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "nas" / "x" / "f.txt.part"));
}

// A copy that fails on the NAS's side names what it was writing, in the
// program's words, and the cause a user can act on.
TEST_F(NasCopy, AFailedWriteNamesTheTargetAndTheCause) {
  // A 256 KiB source cannot fit on a 64 KiB tmpfs. The third argument 0 is a time to set, not a
  // size.
  test::TmpfsMount nas(dir_ / "nas", "size=64k");
  BRIMVALE_REQUIRE_ENV(nas.mounted(), nas.why_not());
  const auto src = dir_.write("big.bin", pattern(256 << 10));
  const fs::path full = nas.path() / "P" / "f2.bin";
  auto r = copy_to_nas(src, full, 0, *task_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Không ghi được " + full.string() + ": Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(full));
  // Folder P is made but nothing is left in it.
  EXPECT_TRUE(test::files_below(nas.path() / "P").empty());

  // A name longer than the file system takes: the part takes the short hidden
  // name, the final name is refused.
  const fs::path longer = nas.path() / (std::string(300, 'n') + ".txt");
  auto named = copy_to_nas(dir_.write("s.txt", "s"), longer, 0, *task_);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text(),
            "Không ghi được " + longer.string() + ": Tên tệp quá dài — File name too long (os error 36)");

  // Remounts the same tmpfs read-only, so that the next write fails with errno 30.
  ASSERT_EQ(::mount(nullptr, nas.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  const fs::path ro = nas.path() / "ro.txt";
  auto read_only = copy_to_nas(dir_.write("s.txt", "s"), ro, 0, *task_);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().text(),
            "Không ghi được " + ro.string() + ": Ổ đĩa chỉ cho đọc — Read-only file system (os error 30)");
}

// Whatever already has the part file's name (a folder, a file of the user's
// or one a killed copy left) stays as it is; the copy goes through anyway.
TEST_F(NasCopy, AnEntryAtThePartFilesNameIsLeftAlone) {
  const auto src = dir_.write("README", "read me");
  fs::create_directories(dir_ / "nas" / "README.part");
  dir_.write("nas/README", "old");
  dir_.write("nas/s.bin.part", std::string(5000, 'x'));
  ASSERT_TRUE(copy_to_nas(src, dir_ / "nas" / "README", std::nullopt, *task_));
  ASSERT_TRUE(copy_to_nas(src, dir_ / "nas" / "s.bin", std::nullopt, *task_));
  EXPECT_EQ(dir_.read("nas/README"), "read me");
  EXPECT_EQ(dir_.read("nas/s.bin"), "read me");
  EXPECT_TRUE(fs::is_directory(dir_ / "nas" / "README.part"));
  EXPECT_EQ(dir_.read("nas/s.bin.part"), std::string(5000, 'x'));
  // The four entries are the two originals at the part names and the two targets. The copies left
  // no temporary file of their own.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "nas"), fs::directory_iterator()), 4);
}

TEST_F(NasCopy, CancellationDeletesThePartFileAndLeavesTheTarget) {
  const auto src = dir_.write("big.bin", pattern(3 << 20));
  dir_.write("nas/big.bin", "earlier copy");
  // Cancelled before the call, so the copy stops without replacing the earlier copy, even though a
  // time is given.
  task_->cancel.cancel();
  auto r = copy_to_nas(src, dir_ / "nas" / "big.bin", 1700000000, *task_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_FALSE(fs::exists(dir_ / "nas" / "big.bin.part"));
  EXPECT_EQ(dir_.read("nas/big.bin"), "earlier copy");
}

TEST_F(NasCopy, ReplacesAnExistingTargetAndSetsAnyTimeGiven) {
  const auto src = dir_.write("s.txt", "new content");
  dir_.write("nas/s.txt", "old");
  ASSERT_TRUE(copy_to_nas(src, dir_ / "nas" / "s.txt", 1683000000, *task_));
  EXPECT_EQ(dir_.read("nas/s.txt"), "new content");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "nas" / "s.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1683000000);

  // 1970 itself and the years before it are times like any other.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{-86400} * 365 * 50}) {
    ASSERT_TRUE(copy_to_nas(src, dir_ / "nas" / "t.txt", t, *task_));
    ASSERT_EQ(::stat((dir_ / "nas" / "t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, t);
  }
  ASSERT_TRUE(copy_to_nas(src, dir_ / "nas" / "u.txt", std::nullopt, *task_));
  ASSERT_EQ(::stat((dir_ / "nas" / "u.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1700000000);  // none given: the time of the copy
}

TEST(FlushTargets, KeepsOneFolderPerFileSystemAndFlushesEach) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  FlushTargets targets;
  // Folders a and b share one file system, so only one entry is kept. The missing folder adds
  // nothing, and /proc adds a second file system.
  targets.note(dir / "a");
  targets.note(dir / "b");
  targets.note(dir / "missing");  // passed over
  EXPECT_EQ(targets.size(), 1u);
  targets.note("/proc");
  EXPECT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets.flush());
  EXPECT_EQ(targets.size(), 0u);
}

}  // namespace
}  // namespace brimvale
