#include "core/update/installer_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/core/update/update_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

class UpdateFiles : public ::testing::Test {
 protected:
  static void write(const fs::path& p, const std::string& bytes) { test::write_file(p, bytes); }
  static std::string read(const fs::path& p) { return test::read_file(p); }
  test::TempDir scratch_;
  const fs::path root_ = scratch_.path();
};

TEST_F(UpdateFiles, DigestIsLowerCaseHexOfTheWholeFile) {
  struct Case {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than the 64 KiB read buffer: one million "a".
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  for (const Case& c : cases) {
    write(root_ / "f", c.bytes);
    auto got = hash_installer_at(root.get(), "f");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.digest) << c.bytes.size();
  }
  auto missing = hash_installer_at(root.get(), "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto dir = hash_installer_at(root.get(), ".");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "Is a directory (os error 21)");
}

TEST(UpdateScript, IsFiveLinesEachEndingInCrLf) {
  EXPECT_EQ(update_script(4242, "C:\\Temp\\brimvale-update\\Setup.exe", "C:\\Apps\\Brimvale.exe"),
            "@echo off\r\n"
            ":w\r\n"
            "tasklist /FI \"PID eq 4242\" 2>nul | find \"4242\" >nul && "
            "(ping -n 2 127.0.0.1 >nul & goto w)\r\n"
            "\"C:\\Temp\\brimvale-update\\Setup.exe\" /S\r\n"
            "if errorlevel 1 (start \"\" \"C:\\Temp\\brimvale-update\\Setup.exe\") else "
            "(start \"\" \"C:\\Apps\\Brimvale.exe\")\r\n");
}

TEST_F(UpdateFiles, PrivateDirIsCreatedOwnerOnlyAndReused) {
  const fs::path dir = update_dir_path(root_ / "tmp");
  EXPECT_EQ(dir, root_ / "tmp" / "brimvale-update");
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write(dir / "keep", "x");
  ASSERT_TRUE(ensure_private_dir(dir).has_value());  // an existing one is fine
  EXPECT_EQ(read(dir / "keep"), "x");

  // Our own folder that others cannot write is fine, whatever its exact mode.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(ensure_private_dir(dir).has_value());
}

TEST_F(UpdateFiles, PrivateDirRefusesLinksFilesAndSharedFolders) {
  const fs::path target = root_ / "elsewhere";
  fs::create_directory(target);
  const fs::path link = root_ / "brimvale-update";
  fs::create_directory_symlink(target, link);
  auto linked = ensure_private_dir(link);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().text(), "Not a directory (os error 20)");

  write(root_ / "file", "");
  EXPECT_FALSE(ensure_private_dir(root_ / "file").has_value());

  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  auto open = ensure_private_dir(shared);
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().text(), "Không có quyền — Permission denied (os error 13)");
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  EXPECT_FALSE(ensure_private_dir(shared).has_value());

  if (::geteuid() == 0) {
    const fs::path foreign = root_ / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto other = ensure_private_dir(foreign);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().text(), "Không có quyền — Permission denied (os error 13)");
  }
}

TEST_F(UpdateFiles, PartFileStartsOverAndDoesNotFollowLinks) {
  auto dir = open_no_follow(root_, O_PATH | O_DIRECTORY);
  ASSERT_TRUE(dir.has_value());
  // A leftover part of an earlier attempt, hard-linked elsewhere: it is
  // replaced, never written through.
  write(root_ / "elsewhere", "old bytes that are longer");
  fs::create_hard_link(root_ / "elsewhere", root_ / "x.exe.part");
  {
    auto f = create_installer_part(dir->get(), "x.exe.part");
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->name(), "x.exe.part");
    ASSERT_TRUE(f->write("new").has_value());
    ASSERT_TRUE(f->close().has_value());
    f->keep();
  }
  EXPECT_EQ(read(root_ / "x.exe.part"), "new");
  EXPECT_EQ(read(root_ / "elsewhere"), "old bytes that are longer");

  write(root_ / "victim", "keep");
  fs::create_symlink(root_ / "victim", root_ / "link.part");
  auto refused = create_installer_part(dir->get(), "link.part");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read(root_ / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(root_ / "link.part"));

  ASSERT_TRUE(write_file_replacing(root_ / "update.cmd", "one").has_value());
  ASSERT_TRUE(write_file_replacing(root_ / "update.cmd", "2").has_value());
  EXPECT_EQ(read(root_ / "update.cmd"), "2");
  fs::create_symlink(root_ / "victim", root_ / "linked.cmd");
  EXPECT_FALSE(write_file_replacing(root_ / "linked.cmd", "3").has_value());
  EXPECT_EQ(read(root_ / "victim"), "keep");
  EXPECT_FALSE(fs::exists(root_ / "linked.cmd.part"));
}

}  // namespace
}  // namespace brimvale
