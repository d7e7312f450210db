// Leftovers of gone processes: which names they have, and that a sweep takes
// exactly those of processes that no longer run.
#include "core/lib/leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/lib/job_temp.hpp"
#include "platform/os/files.hpp"
#include "tests/support/gone_pid.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_files.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

using test::gone_pid;

// The jobs' temporary root below `tmp`, private as the jobs make it.
fs::path private_root(const test::TempDir& tmp) {
  const fs::path root = tmp.path() / "brimvale";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all);
  return root;
}

TEST(Leftovers, NamesCarryTheProcessId) {
  struct Case {
    const char* name;
    std::optional<pid_t> job;
    std::optional<pid_t> staged;
  } cases[] = {
      {"t7-4120", 4120, std::nullopt},
      {"d12-99", 99, std::nullopt},
      {"t7-", std::nullopt, std::nullopt},
      {"t-4120", std::nullopt, std::nullopt},
      {"T7-4120", std::nullopt, std::nullopt},
      {"t7-4120x", std::nullopt, std::nullopt},
      {"t7-0", std::nullopt, std::nullopt},
      {"t7-99999999999999999999", std::nullopt, std::nullopt},
      {".brimvale-4120-3.part", std::nullopt, 4120},
      {".brimvale-4120-.part", std::nullopt, std::nullopt},
      {".brimvale-4120-3.part.part", std::nullopt, 4120},
      {".brimvale-4120-3.part.part.part", std::nullopt, std::nullopt},
      {".brimvale-x-3.part", std::nullopt, std::nullopt},
      {"a.brimvale-4120-3.part", std::nullopt, std::nullopt},
      {"photo.jpg.part", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job_temp_pid(c.name), c.job) << c.name;
    EXPECT_EQ(staged_part_pid(c.name), c.staged) << c.name;
  }
}

TEST(Leftovers, OnlyFoldersOfGoneProcessesLeaveTheTemporaryRoot) {
  test::TempDir tmp;
  const pid_t dead = gone_pid();
  const pid_t self = ::getpid();
  const pid_t live = ::getppid();
  const fs::path root = tmp.path() / "brimvale";
  tmp.write(fmt::format("brimvale/t3-{}/pack/a.zip", dead), "zip");
  tmp.write(fmt::format("brimvale/d4-{}/x", dead), "x");
  tmp.write(fmt::format("brimvale/t5-{}/mine", self), "m");
  tmp.write(fmt::format("brimvale/t6-{}/theirs", live), "t");
  tmp.write("brimvale/notes.txt", "n");
  tmp.write(fmt::format("brimvale/t7-{}", dead), "a file, not a job folder");
  // A link named like a job folder: neither it nor what it points to goes.
  tmp.write("outside/keep.txt", "k");
  fs::create_directory_symlink(tmp.path() / "outside", root / fmt::format("t8-{}", dead));
  // A link inside a job folder is removed itself, never followed.
  fs::create_directory_symlink(tmp.path() / "outside", root / fmt::format("t3-{}", dead) / "link");

  fs::permissions(root, fs::perms::owner_all);
  EXPECT_EQ(sweep_job_temp(root), 2u);
  EXPECT_EQ(test::files_below(root),
            (std::set<std::string>{fmt::format("t5-{}/mine", self), fmt::format("t6-{}/theirs", live), "notes.txt",
                                   fmt::format("t7-{}", dead)}));
  EXPECT_TRUE(fs::is_symlink(root / fmt::format("t8-{}", dead)));
  EXPECT_EQ(tmp.read("outside/keep.txt"), "k");
  // On quit, this process's own go too.
  EXPECT_EQ(sweep_job_temp(root, true), 1u);
  EXPECT_FALSE(fs::exists(root / fmt::format("t5-{}", self)));
  EXPECT_TRUE(fs::exists(root / fmt::format("t6-{}", live)));
  EXPECT_EQ(sweep_job_temp(tmp.path() / "missing"), 0u);
  // A root others may write to is not cleared.
  tmp.write(fmt::format("shared/t1-{}/x", dead), "x");
  fs::permissions(tmp.path() / "shared", fs::perms::all);
  EXPECT_EQ(sweep_job_temp(tmp.path() / "shared"), 0u);
}

// A job's record of its part files: the sweep removes those it made and
// nothing else, not a file that took one of their names since, nor a
// ".part" of the user's.
TEST(Leftovers, ThePartFilesAJobNotedGoWithItsRecord) {
  test::TempDir tmp;
  const fs::path root = private_root(tmp);
  const fs::path out = tmp.path() / "out";
  tmp.write("out/a.pdf.part", "half");
  tmp.write("out/b.bin.part", "half");
  tmp.write("out/user.part", "the user's");
  {
    std::shared_ptr<JobParts> parts = JobParts::make(root, 7);
    ASSERT_TRUE(parts);
    parts->note(-1, "a.pdf.part", out);
    UniqueFd dir(::open(out.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    parts->note(dir.get(), "b.bin.part", out);
    // b.bin.part was published, and someone's file took the name since.
    fs::rename(out / "b.bin.part", out / "b.bin");
    tmp.write("out/b.bin.part", "someone else's");
    EXPECT_TRUE(fs::exists(root / fmt::format("o7-{}/parts", ::getpid())));
    // The process is killed here: the record stays (the sweep of this
    // process's own folders stands in for the next start's).
    EXPECT_EQ(sweep_job_temp(root, true), 1u);
  }
  EXPECT_EQ(test::files_below(out), (std::set<std::string>{"b.bin", "b.bin.part", "user.part"}));
  EXPECT_EQ(tmp.read("out/b.bin.part"), "someone else's");
  EXPECT_TRUE(test::files_below(root).empty());
  // A job that ends removes its record itself.
  ASSERT_TRUE(JobParts::make(root, 8));
  EXPECT_TRUE(test::files_below(root).empty());
}

// A job killed with SIGKILL in the middle of its notes: its record spans
// several chunks (long names), some parts were noted by name and some by their
// own descriptor, one was published and its name taken by someone since, and
// the user has a ".part" of their own. The next start's sweep takes exactly
// the parts the job made.
TEST(Leftovers, AKilledJobsNotesAcrossChunksLeaveNothingBehind) {
  test::TempDir tmp;
  const fs::path root = private_root(tmp);
  const fs::path out = tmp.path() / "out";
  for (const char* d : {"a", "b", "c"}) fs::create_directories(out / d);
  tmp.write("out/a/user.part", "the user's");
  constexpr int kParts = 900;  // ~250 bytes a note: four chunks and more
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::shared_ptr<JobParts> parts = JobParts::make(root, 9);
    if (!parts) ::_exit(2);
    for (int i = 0; i < kParts; ++i) {
      const fs::path folder = out / std::string(1, static_cast<char>('a' + i % 3));
      const std::string name = fmt::format("{:0>200}.bin.part", i);
      const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (dir < 0 || fd < 0) ::_exit(3);
      parts->note(dir, name, folder, i % 2 == 0 ? fd : -1);
      // A note longer than a chunk (a path no sweep can open) turns the
      // record to plain writes for the rest of the job.
      if (i == kParts - 100) parts->note(dir, name, folder / std::string(kJobPartsChunk, 'x'), fd);
      ::close(fd);
      ::close(dir);
    }
    // The first part was published; someone's file took its name since.
    const std::string first = fmt::format("{:0>200}.bin.part", 0);
    if (::rename((out / "a" / first).c_str(), (out / "a" / "published.bin").c_str()) != 0) ::_exit(4);
    const int taken = ::open((out / "a" / first).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (taken < 0 || ::write(taken, "someone's", 9) != 9) ::_exit(5);
    ::close(taken);
    ::raise(SIGKILL);
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
  EXPECT_GT(fs::file_size(root / fmt::format("o9-{}/parts", child)), 3 * kJobPartsChunk);
  EXPECT_EQ(sweep_job_temp(root), 1u);
  EXPECT_EQ(test::files_below(out),
            (std::set<std::string>{"a/user.part", "a/published.bin", fmt::format("a/{:0>200}.bin.part", 0)}));
  EXPECT_EQ(tmp.read(fmt::format("out/a/{:0>200}.bin.part", 0)), "someone's");
  EXPECT_TRUE(test::files_below(root).empty());
}

TEST(Leftovers, StagedPartsOfGoneProcessesLeaveTheTree) {
  test::TempDir tmp;
  const pid_t dead = gone_pid();
  const pid_t live = ::getpid();
  const fs::path tree = tmp.path() / "Ảnh";
  tmp.write(fmt::format("Ảnh/.brimvale-{}-0.part", dead), "half");
  tmp.write(fmt::format("Ảnh/2024/trip/.brimvale-{}-7.part", dead), "half");
  tmp.write(fmt::format("Ảnh/2024/.brimvale-{}-1.part", live), "being written");
  tmp.write("Ảnh/2024/a.jpg", "a");
  tmp.write("Ảnh/b.jpg.part", "the user's own part file");
  // The trash is not entered; a folder or link of that name is not a part.
  tmp.write(fmt::format("Ảnh/.brimvale_thung_rac/s/.brimvale-{}-2.part", dead), "kept");
  fs::create_directories(tree / fmt::format(".brimvale-{}-3.part", dead));
  tmp.write("outside/x", "x");
  fs::create_symlink(tmp.path() / "outside/x", tree / fmt::format(".brimvale-{}-4.part", dead));
  fs::create_directory_symlink(tmp.path() / "outside", tree / "linked");
  tmp.write(fmt::format("outside/.brimvale-{}-5.part", dead), "outside the tree");

  EXPECT_EQ(sweep_staged_parts(tree), 2u);
  std::set<std::string> left;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    left.insert(it->path().lexically_relative(tree).string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"2024", "2024/trip", fmt::format("2024/.brimvale-{}-1.part", live),
                                         "2024/a.jpg", "b.jpg.part", ".brimvale_thung_rac", ".brimvale_thung_rac/s",
                                         fmt::format(".brimvale_thung_rac/s/.brimvale-{}-2.part", dead),
                                         fmt::format(".brimvale-{}-3.part", dead),
                                         fmt::format(".brimvale-{}-4.part", dead), "linked"}));
  EXPECT_TRUE(fs::exists(tmp.path() / fmt::format("outside/.brimvale-{}-5.part", dead)));
}

}  // namespace
}  // namespace brimvale
