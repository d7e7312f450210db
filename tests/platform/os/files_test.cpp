/*
 * Tests for the file helpers: capped reads that accept only a regular file reached without a link,
 * opens that refuse a link and set close-on-exec, folder opens relative to a directory descriptor,
 * atomic writes through a hidden temporary beside the target, and keep_aside. Each test works in
 * its own TempDir, and results are checked with std::filesystem and raw system calls.
 */
#include "platform/os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gone_pid.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using test::TempDir;

// Sorted so that comparisons with an expected list do not depend on directory iteration order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

using test::gone_pid;

TEST(ReadFileCapped, ReadsARegularFileUpToTheCap) {
  TempDir dir;
  auto file = dir.write("cfg.json", "{\"threads\":16}");
  // The text is 14 bytes. A cap equal to the size passes, as does an empty file with cap 0, so the
  // cap is inclusive.
  EXPECT_EQ(read_file_capped(file, 14).value(), "{\"threads\":16}");
  EXPECT_EQ(read_file_capped(dir.write("empty", ""), 0).value(), "");
  // One byte over the cap fails with the EFBIG text (errno 27).
  auto over = read_file_capped(file, 13);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "File too large (os error 27)");
}

// Whatever sits at the name, the reader answers at once: a FIFO with no writer
// would block a plain open for ever; /dev/zero would never end.
TEST(ReadFileCapped, RefusesEverythingButARegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.write("real", "x"), dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
  struct Case {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir / "link", "Too many levels of symbolic links (os error 40)"},
      {dir / "zero-link", "Too many levels of symbolic links (os error 40)"},
  };
  // Every case fails for the kind of entry, not for its size. Both links give ELOOP even when the
  // target is readable, so the last component is never followed. The FIFO and /dev/zero get a
  // message with no errno, so that refusal comes from the reader's own type check.
  for (const auto& c : cases) {
    auto r = read_file_capped(c.path, kStoredFileMaxBytes);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.text) << c.path;
  }
}

TEST(OpenNoFollow, RefusesALinkAndClosesOnExec) {
  TempDir dir;
  std::filesystem::create_symlink(dir.write("real", "x"), dir / "link");
  auto link = open_no_follow(dir / "link", O_RDONLY);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "Too many levels of symbolic links (os error 40)");
  auto real = open_no_follow(dir / "real", O_RDONLY);
  ASSERT_TRUE(real);
  // With FD_CLOEXEC set, the descriptor does not pass into a program started by exec.
  EXPECT_EQ(::fcntl(real->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(OpenFolderAt, OpensOrMakesAFolderAndNeverGoesThroughALink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "here");
  dir.write("file", "x");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "to-folder");
  std::filesystem::create_symlink(dir / "file", dir / "to-file");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // Every name below is resolved against this descriptor, not against the working directory.
  UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    bool create;
    int want;  // 0 for a descriptor
  };
  // Each case runs twice, once with a readable descriptor and once with O_PATH, so the link and
  // type refusals must hold for both kinds.
  for (int flags : {O_RDONLY, O_PATH}) {
    for (const Case& c : {Case{"here", false, 0}, Case{"made", true, 0}, Case{"missing", false, -ENOENT},
                          Case{"file", true, -ENOTDIR}, Case{"to-folder", true, -ELOOP},
                          Case{"to-file", true, -ELOOP}, Case{"dangling", true, -ELOOP}}) {
      SCOPED_TRACE(std::string(c.name) + (flags == O_PATH ? " O_PATH" : " O_RDONLY"));
      const int got = open_folder_at(root.get(), c.name, c.create, flags);
      // Only a non-negative result is a descriptor. Errors come back as negative errno values, for
      // example -ENOENT for "missing", so UniqueFd is given -1 instead.
      UniqueFd fd(got >= 0 ? got : -1);
      EXPECT_EQ(got >= 0 ? 0 : got, c.want);
      if (c.want == 0 && fd) {
        EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_TRUE(std::filesystem::is_directory(dir / c.name));
      }
    }
    // "made" is removed so that the O_PATH round must create it again rather than find it.
    std::filesystem::remove(dir / "made");
  }
  // create was true for to-folder and dangling, yet nothing was made through either link:
  // elsewhere stays empty and nowhere never appears.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(WriteFileAtomically, ReplacesTheFileWithAPrivateOneAndLeavesNoTemporary) {
  TempDir dir;
  auto file = dir.write("cfg.json", "old");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(file, "new content"));
  EXPECT_EQ(dir.read("cfg.json"), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cfg.json"});
}

TEST(WriteFileAtomically, TemporaryNameIsHiddenBesideTheFile) {
  // The temporary is the file name with a leading dot and the suffix ".tmp-" plus the given pid,
  // in the same folder. A bare name gets "./" as its folder.
  EXPECT_EQ(atomic_write_temp_path("/data/cfg.json", 4242), "/data/.cfg.json.tmp-4242");
  EXPECT_EQ(atomic_write_temp_path("cfg.json", 7), "./.cfg.json.tmp-7");
}

// A killed write leaves its temporary file; the next write of the same file
// removes it. A temporary of a live process (another instance mid-write) and
// those of other files are left alone.
TEST(WriteFileAtomically, RemovesLeftoversOfKilledWritesOfThatFileOnly) {
  TempDir dir;
  const auto file = dir / "cfg.json";
  // The temporary named after this pid is expected to be removed. This process's own temporary is
  // the name the write itself uses, so it is gone afterwards too. pid 1's temporary, another
  // file's temporary, and a non-numeric suffix must all survive.
  const pid_t dead = gone_pid();
  dir.write(".cfg.json.tmp-" + std::to_string(dead), "torn");
  dir.write(".cfg.json.tmp-" + std::to_string(::getpid()), "torn");
  dir.write(".cfg.json.tmp-1", "pid 1 never goes");
  dir.write(".sync.json.tmp-" + std::to_string(dead), "another file's");
  dir.write(".cfg.json.tmp-notapid", "not ours");
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".cfg.json.tmp-1", ".cfg.json.tmp-notapid",
                                      ".sync.json.tmp-" + std::to_string(dead), "cfg.json"}));
}

// A link planted at the temporary name is removed, never written through.
TEST(WriteFileAtomically, NeverWritesThroughALinkAtTheTemporaryName) {
  TempDir dir;
  const auto victim = dir.write("victim", "untouched");
  const auto file = dir / "cfg.json";
  // The link sits at exactly the temporary name this process's write will use, and it points at
  // victim.
  std::filesystem::create_symlink(victim, atomic_write_temp_path(file, ::getpid()));
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  EXPECT_EQ(dir.read("victim"), "untouched");
  EXPECT_EQ(dir.read("cfg.json"), "{}");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // A missing parent folder fails with the ENOENT text (errno 2).
  auto missing = write_file_atomically(dir / "no-such-folder" / "cfg.json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  // A non-empty folder at the name cannot be renamed over.
  dir.write("cfg.json/inside", "x");
  // cfg.json is now a non-empty folder. The write fails with EISDIR, and the listing shows no
  // temporary was left behind.
  auto over_folder = write_file_atomically(dir / "cfg.json", "{}");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cfg.json"});
  EXPECT_EQ(dir.read("cfg.json/inside"), "x");
}

// Writers of one file from many threads: every write succeeds and the file
// ends as one of the texts, whole.
TEST(WriteFileAtomically, ParallelWritesOfOneFileEachLandWhole) {
  TempDir dir;
  const auto file = dir / "state.json";
  std::vector<std::string> texts;
  // Each text has its own length (10000 to 10007 bytes) and its own letter, so a mix of two writes
  // would match none of them.
  for (int i = 0; i < 8; ++i) texts.push_back(std::string(10000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& t : texts) {
    // t is captured by copy so each thread keeps its own text; failures is atomic because every
    // thread adds to it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        if (!write_file_atomically(file, t)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), dir.read("state.json")), texts.end());
  // No temporary remains after 80 writes from 8 threads.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(KeepAside, KeepsTheExactBytesOfAnyFileAndReplacesAnOlderCopy) {
  TempDir dir;
  const auto bad = dir / "cfg.json.bad";
  // A file this process may not read is kept all the same (a link, not a copy).
  auto file = dir.write("cfg.json", "\xEF\xBB\xBF{\"threads\":4}");
  ::chmod(file.c_str(), 0);
  dir.write("cfg.json.bad", "older");
  // cfg.json is mode 0 here, so keep_aside cannot read it, and the older .bad entry must be
  // replaced.
  ASSERT_TRUE(keep_aside(file, bad));
  ::chmod(bad.c_str(), 0600);
  // The chmod to 0600 just above is what makes this read possible, since the kept entry carries
  // the original's mode 0.
  EXPECT_EQ(dir.read("cfg.json.bad"), "\xEF\xBB\xBF{\"threads\":4}");
  EXPECT_TRUE(std::filesystem::exists(file));  // the original stays until it is rewritten
  // A FIFO is kept as it is, without reading it.
  const auto fifo = dir / "sync.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(keep_aside(fifo, dir / "sync.json.bad"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "sync.json.bad"));
  // Nothing there: nothing to keep. A folder cannot be kept.
  EXPECT_TRUE(keep_aside(dir / "missing.json", dir / "missing.json.bad"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json.bad"));
  std::filesystem::create_directory(dir / "folder.json");
  // A folder as the source is a failure.
  EXPECT_FALSE(keep_aside(dir / "folder.json", dir / "folder.json.bad"));
  // The final listing shows that no temporary or stray entry was left by any of the calls.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"cfg.json", "cfg.json.bad", "folder.json", "sync.json", "sync.json.bad"}));
}

}  // namespace
}  // namespace brimvale
