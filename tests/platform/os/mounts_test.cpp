// The mount table: escapes, optional fields, broken lines, network types, and
// the table of this machine.
#include "platform/os/mounts.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(Mountinfo, MountPointEscapesAreDecoded) {
  auto m = parse_mountinfo("70 28 8:1 / /media/a\\040b\\011c\\134d rw - vfat /dev/sdb1 rw\n");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].mount_point, "/media/a b\tc\\d");
  EXPECT_EQ(m[0].fs_type, "vfat");
  EXPECT_EQ(m[0].source, "/dev/sdb1");
  EXPECT_EQ(m[0].major, 8u);
  EXPECT_EQ(m[0].minor, 1u);
}

TEST(Mountinfo, OptionalFieldsAreSkippedAndBrokenLinesLeftOut) {
  const char* text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
      "37 35 0:45 / /short rw\n"                            // too few fields
      "38 35 0:46 / /no/dash rw shared:1 ext4 /dev/x rw\n"  // no separator
      "39 35 0:47 / /cut rw - nfs\n"                        // nothing after the type
      "40 35 047 / /no/colon rw - ext4 /dev/y rw\n"         // no major:minor
      "\n"
      "41 35 0:52 / /srv/backup rw - cifs //nas/backup rw";  // last line without a newline
  auto m = parse_mountinfo(text);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].mount_point, "/mnt/parent");
  EXPECT_EQ(m[0].fs_type, "ext3");
  EXPECT_EQ(m[0].major, 98u);
  EXPECT_EQ(m[1].mount_point, "/srv/backup");
  EXPECT_EQ(m[1].source, "//nas/backup");
  EXPECT_EQ(m[1].minor, 52u);
}

TEST(Mountinfo, NetworkTypes) {
  for (const char* t : {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs", "sshfs"}) EXPECT_TRUE(is_network_fs(t)) << t;
  for (const char* t : {"ext4", "vfat", "fuse", "tmpfs", "CIFS", "nfsd"}) EXPECT_FALSE(is_network_fs(t)) << t;
}

// In a chroot "/" is no mount point, and the mount that holds it lies outside
// this process's root, so the kernel leaves it out of the table. What holds
// everywhere: the table names the mount it is read from, /proc, with the
// device numbers the file system reports for it.
TEST(Mountinfo, ThisProcessTableHoldsTheMountItIsReadFrom) {
  struct stat st{};
  ASSERT_EQ(::stat("/proc/self/mountinfo", &st), 0);
  auto table = read_mount_table();
  EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const MountEntry& m) {
    return m.mount_point == "/proc" && m.fs_type == "proc" && ::makedev(m.major, m.minor) == st.st_dev;
  }));
  // A device sysfs does not know is not removable.
  EXPECT_FALSE(block_device_removable(4095, 1048575));
}

}  // namespace
}  // namespace brimvale
