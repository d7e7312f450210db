// Naming the file system a synchronised root lies on, from a mount table.
#include "core/sync/root_fs.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

TEST(RootFileSystem, TheInnermostMountOverTheFolderNamesIt) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "share/photos");
  const std::string real = fs::canonical(tmp.path()).string();
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  const unsigned maj = major(st.st_dev);
  const unsigned min = minor(st.st_dev);
  auto line = [](int id, unsigned a, unsigned b, const std::string& point, const char* type) {
    return fmt::format("{} 1 {}:{} / {} rw,relatime shared:1 - {} src rw\n", id, a, b, point, type);
  };
  const std::string point = real + "/share";
  // The share is on another device than the folder sees (the table is made
  // up): the deepest mount still names it, unless another line of the same
  // point is on the folder's own device.
  const auto table = parse_mountinfo(line(1, maj, min, "/", "ext4") + line(2, 0, 99, point, "cifs"));
  EXPECT_EQ(file_system_of(real + "/share/photos", table), "cifs " + point);
  EXPECT_EQ(file_system_of(real, table), "ext4 /");
  // A folder that is gone is judged by its nearest parent.
  EXPECT_EQ(file_system_of(real + "/share/gone/deeper", table), "cifs " + point);
  // "/share2" is no folder below "/share".
  fs::create_directories(tmp.path() / "share2");
  EXPECT_EQ(file_system_of(real + "/share2", table), "ext4 /");
  // Two mounts stacked on one point: the one on the folder's device.
  const auto stacked = parse_mountinfo(line(1, maj, min, "/", "ext4") + line(2, maj, min, point, "xfs") +
                                       line(3, 0, 98, point, "nfs4"));
  EXPECT_EQ(file_system_of(real + "/share/photos", stacked), "xfs " + point);
  // No table, no name: nothing can be compared.
  EXPECT_EQ(file_system_of(real, {}), "");
  // This process's own table names some file system for a real folder.
  EXPECT_FALSE(file_system_of(real).empty());
}

TEST(RootFileSystem, OnlyTwoKnownNamesThatDifferMeanMoved) {
  EXPECT_TRUE(root_moved("tmpfs /mnt/nas", "ext4 /"));
  EXPECT_FALSE(root_moved("tmpfs /mnt/nas", "tmpfs /mnt/nas"));
  EXPECT_FALSE(root_moved("", "ext4 /"));
  EXPECT_FALSE(root_moved("tmpfs /mnt/nas", ""));
}

}  // namespace
}  // namespace brimvale
