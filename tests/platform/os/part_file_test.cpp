// The part-file writer: exclusive creation without following a link, the
// hidden form, publishing that never follows or leaves a link, and the
// replacement that never leaves the final name empty.
#include "platform/os/part_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

// The file-system steps a replacement takes, refused at will: this test
// program's own linkat and renameat2 stand in front of the kernel's (the
// writer resolves to them when linked here), so a test can play a file system
// without hard links or without exchange, or one step that fails, on any
// disk. Each holds the errno to answer (0: pass the call on).
struct Refusals {
  std::atomic<int> link{0};       // linkat
  std::atomic<int> exchange{0};   // renameat2 with RENAME_EXCHANGE
  std::atomic<int> noreplace{0};  // renameat2 with RENAME_NOREPLACE
  std::atomic<int> rename{0};     // a plain rename
  void clear() {
    for (std::atomic<int>* r : {&link, &exchange, &noreplace, &rename}) r->store(0);
  }
};
Refusals g_refuse;

}  // namespace
}  // namespace brimvale

extern "C" {

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
  if (const int e = brimvale::g_refuse.link.load()) {
    errno = e;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  const int e = (flags & RENAME_EXCHANGE) != 0    ? brimvale::g_refuse.exchange.load()
                : (flags & RENAME_NOREPLACE) != 0 ? brimvale::g_refuse.noreplace.load()
                                                  : brimvale::g_refuse.rename.load();
  if (e != 0) {
    errno = e;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  return renameat2(from_dir, from, to_dir, to, 0);
}

}  // extern "C"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class PartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "out");
    out_.reset(::open((dir_ / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(out_);
    outside_ = dir_.write("outside.txt", "keep me");
  }
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }

  TempDir dir_;
  UniqueFd out_;
  fs::path outside_;
};

TEST_F(PartFileTest, AWholeFileTakesItsNameAndNoPartStays) {
  auto p = PartFile::create(out_.get(), "a.txt.part");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name(), "a.txt.part");
  ASSERT_TRUE(p->write("hello").has_value());
  ASSERT_TRUE(p->publish("a.txt").has_value());
  EXPECT_EQ(dir_.read("out/a.txt"), "hello");
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.txt"}));
}

// A part in a folder the caller shares keeps the folder as long as it needs
// it: the caller may let go first, and a dropped part still goes.
TEST_F(PartFileTest, APartInASharedFolderOutlivesTheCallersHold) {
  auto folder = std::make_shared<UniqueFd>(::open((dir_ / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto kept = PartFile::create(std::shared_ptr<const UniqueFd>(folder), "a.txt.part");
  auto dropped = PartFile::create(std::shared_ptr<const UniqueFd>(folder), "b.txt.part");
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(dropped.has_value());
  folder.reset();
  ASSERT_TRUE(kept->write("hello").has_value());
  ASSERT_TRUE(kept->publish("a.txt").has_value());
  dropped = PartFile();
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(dir_.read("out/a.txt"), "hello");
  // No folder at all is a fault, not a part made somewhere else.
  EXPECT_FALSE(PartFile::create(std::shared_ptr<const UniqueFd>(), "c.part").has_value());
}

TEST_F(PartFileTest, TheModeComesFromTheUmask) {
  const mode_t old = ::umask(027);
  auto p = PartFile::create(out_.get(), "m.part");
  ::umask(old);
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->publish("m").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(out("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PartFileTest, ADroppedPartIsRemoved) {
  {
    auto p = PartFile::create(out_.get(), "a.txt.part");
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->write("half").has_value());
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// What is already at the part name is never written, replaced or removed.
TEST_F(PartFileTest, AnEntryAtThePartNameIsLeftAlone) {
  struct Case {
    const char* what;
    bool link;
  };
  for (const Case c : {Case{"a link to a file outside", true}, Case{"a user's own file", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    out_.reset(::open((dir_ / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (c.link) {
      fs::create_symlink(outside_, out("a.txt.part"));
    } else {
      dir_.write("out/a.txt.part", "a file of that name");
    }
    auto p = PartFile::create(out_.get(), "a.txt.part");
    if (c.link) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().error, ELOOP);
      EXPECT_EQ(p.error().name, "a.txt.part");
      EXPECT_FALSE(p.error().at_final);
      EXPECT_TRUE(fs::is_symlink(out("a.txt.part")));
    } else {
      ASSERT_TRUE(p.has_value());
      EXPECT_TRUE(p->name().starts_with(".brimvale-" + std::to_string(::getpid()) + "-")) << p->name();
      EXPECT_TRUE(p->name().ends_with(".part"));
      ASSERT_TRUE(p->write("new").has_value());
      ASSERT_TRUE(p->publish("a.txt").has_value());
      EXPECT_EQ(dir_.read("out/a.txt"), "new");
      EXPECT_EQ(dir_.read("out/a.txt.part"), "a file of that name");
      EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.txt", "a.txt.part"}));
    }
    EXPECT_EQ(dir_.read("outside.txt"), "keep me");
  }
}

TEST_F(PartFileTest, ALegalNameWhosePartNameIsTooLongTakesTheHiddenForm) {
  const std::string name(255, 'n');
  auto p = PartFile::create(out_.get(), name + ".part");
  ASSERT_TRUE(p.has_value());
  EXPECT_LT(p->name().size(), 64u);
  ASSERT_TRUE(p->write("long").has_value());
  ASSERT_TRUE(p->publish(name).has_value());
  EXPECT_EQ(dir_.read("out/" + name), "long");
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{name}));
}

TEST_F(PartFileTest, HiddenNamesOfOneProcessNeverRepeat) {
  std::vector<PartFile> parts;
  for (int i = 0; i < 20; ++i) {
    auto p = PartFile::create(out_.get(), "");
    ASSERT_TRUE(p.has_value());
    parts.push_back(std::move(*p));
  }
  EXPECT_EQ(names_in(dir_ / "out").size(), 20u);
}

// A hidden name tells which process made it, also in a forked child of a
// process that made some already.
TEST_F(PartFileTest, HiddenNamesCarryTheIdOfTheProcessThatMakesThem) {
  auto mine = PartFile::create(out_.get(), "");
  ASSERT_TRUE(mine.has_value());
  EXPECT_TRUE(mine->name().starts_with(fmt::format(".brimvale-{}-", ::getpid()))) << mine->name();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto theirs = PartFile::create(out_.get(), "");
    const bool own = theirs && theirs->name().starts_with(fmt::format(".brimvale-{}-", ::getpid()));
    if (theirs) theirs->keep();
    ::_exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's name: "
                                                              << (names_in(dir_ / "out").back());
}

// Publishing: what is at the final name decides.
TEST_F(PartFileTest, PublishingMeetsWhatIsAtTheFinalName) {
  struct Case {
    const char* what;
    int publish;  // 0 publish, 1 publish_new
    int error;    // 0: published
    const char* left;  // the content at the final name afterwards ("" for a link or folder)
  };
  const Case cases[] = {
      {"nothing", 0, 0, "new"},
      {"a file", 0, 0, "new"},
      {"a file", 1, EEXIST, "old"},
      {"a link", 0, ELOOP, ""},
      {"a link", 1, ELOOP, ""},
      {"a folder", 0, EISDIR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.publish == 1 ? " (new only)" : ""));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    out_.reset(::open((dir_ / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string what = c.what;
    if (what == "a file") dir_.write("out/x.bin", "old");
    if (what == "a link") fs::create_symlink(outside_, out("x.bin"));
    if (what == "a folder") fs::create_directories(out("x.bin"));
    auto p = PartFile::create(out_.get(), "x.bin.part");
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->write("new").has_value());
    auto r = c.publish == 0 ? p->publish("x.bin") : p->publish_new("x.bin");
    if (c.error == 0) {
      ASSERT_TRUE(r.has_value()) << os_error_text(r.error().error);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().error, c.error);
      EXPECT_EQ(r.error().name, "x.bin");
      EXPECT_TRUE(r.error().at_final);
    }
    if (what == "a link") {
      EXPECT_TRUE(fs::is_symlink(out("x.bin")));
    }
    if (what == "a folder") {
      EXPECT_TRUE(fs::is_directory(out("x.bin")));
    }
    if (*c.left) {
      EXPECT_EQ(dir_.read("out/x.bin"), c.left);
    }
    EXPECT_FALSE(fs::exists(out("x.bin.part")));
    EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"x.bin"}));
    EXPECT_EQ(dir_.read("outside.txt"), "keep me");
  }
}

TEST_F(PartFileTest, APublishedReplacementKeepsTheOldFileInTheTrashUnderAFreeName) {
  fs::create_directories(dir_ / "trash");
  UniqueFd trash(::open((dir_ / "trash").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  dir_.write("out/doc.txt", "old");
  dir_.write("trash/doc.txt", "older, trashed before");
  auto name = [](unsigned n) { return n == 1 ? std::string("doc.txt") : "doc (" + std::to_string(n) + ").txt"; };
  auto p = PartFile::create(out_.get(), ".staged.part");
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->write("new").has_value());
  ASSERT_TRUE(p->publish_replacing("doc.txt", trash.get(), name).has_value());
  EXPECT_EQ(dir_.read("out/doc.txt"), "new");
  EXPECT_EQ(dir_.read("trash/doc.txt"), "older, trashed before");
  EXPECT_EQ(dir_.read("trash/doc (2).txt"), "old");
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"doc.txt"}));
  // The trashed copy is the old file itself, not a second name of the new one.
  struct stat a {}, b {};
  ASSERT_EQ(::stat(out("doc.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir_ / "trash/doc (2).txt").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 1u);
}

TEST_F(PartFileTest, AReplacementOfNothingOrOfALinkOrFolder) {
  fs::create_directories(dir_ / "trash");
  UniqueFd trash(::open((dir_ / "trash").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto name = [](unsigned n) { return "t" + std::to_string(n); };
  {
    auto p = PartFile::create(out_.get(), "");
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->write("fresh").has_value());
    ASSERT_TRUE(p->publish_replacing("fresh.txt", trash.get(), name).has_value());
    EXPECT_EQ(dir_.read("out/fresh.txt"), "fresh");
  }
  fs::create_symlink(outside_, out("l.txt"));
  fs::create_directories(out("d"));
  for (const char* at : {"l.txt", "d"}) {
    auto p = PartFile::create(out_.get(), "");
    ASSERT_TRUE(p.has_value());
    auto r = p->publish_replacing(at, trash.get(), name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error, std::string(at) == "d" ? EISDIR : ELOOP);
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "trash"));
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"d", "fresh.txt", "l.txt"}));
  EXPECT_EQ(dir_.read("outside.txt"), "keep me");
}

// Where hard links are refused the old file reaches the trash by an exchange
// of the two names, and where exchange is refused too, by a copy; a step that
// fails on the way leaves the old file at its name, the trash as it was and
// no part behind.
TEST_F(PartFileTest, AReplacementWithoutHardLinksOrExchangeKeepsTheOldFileAtEveryStep) {
  struct Case {
    std::string name;
    int link = 0, exchange = 0, noreplace = 0, rename = 0;
    int error = 0;  // 0: the new file takes the name, the old one is in the trash
    bool trash_gone = false;  // the trash folder removed while it is open
  };
  const Case cases[] = {
      {"no hard links across file systems", EXDEV},
      {"no hard links at all", EPERM},
      {"neither hard links nor exchange", EPERM, EINVAL},
      {"exchange not known to the kernel", EOPNOTSUPP, ENOSYS},
      {"hard link made, the new file cannot take the name", 0, 0, 0, EIO, EIO},
      {"no hard links, the exchange fails", EPERM, EIO, 0, 0, EIO},
      {"exchanged, the old file cannot reach the trash", EPERM, 0, EIO, 0, EIO},
      {"copied, the new file cannot take the name", EPERM, EINVAL, 0, EIO, EIO},
      {"no copy can be made in the trash", EPERM, EINVAL, 0, 0, ENOENT, true},
  };
  const std::string old_bytes(3 * (1 << 20) + 5, 'o');  // more than one block of the copy
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "trash");
    fs::create_directories(dir_ / "trash");
    UniqueFd trash(::open((dir_ / "trash").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(trash);
    dir_.write("out/doc.txt", old_bytes);
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, out("doc.txt").c_str(), times, 0), 0);
    if (c.trash_gone) fs::remove(dir_ / "trash");
    auto p = PartFile::create(out_.get(), ".staged.part");
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->write("new").has_value());
    g_refuse.link = c.link;
    g_refuse.exchange = c.exchange;
    g_refuse.noreplace = c.noreplace;
    g_refuse.rename = c.rename;
    auto r = p->publish_replacing("doc.txt", trash.get(), [](unsigned n) { return "doc-" + std::to_string(n); });
    g_refuse.clear();
    EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"doc.txt"}));
    if (c.error == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().error;
      EXPECT_EQ(dir_.read("out/doc.txt"), "new");
      EXPECT_EQ(names_in(dir_ / "trash"), (std::vector<std::string>{"doc-1"}));
      EXPECT_EQ(dir_.read("trash/doc-1"), old_bytes);
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / "trash/doc-1").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1000) << "the trashed file keeps its time";
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().error, c.error);
      EXPECT_EQ(dir_.read("out/doc.txt"), old_bytes);
      if (!c.trash_gone) {
        EXPECT_TRUE(names_in(dir_ / "trash").empty());
      }
    }
    EXPECT_EQ(dir_.read("outside.txt"), "keep me");
  }
}

}  // namespace
}  // namespace brimvale
