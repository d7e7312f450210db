// The kernel's mount table, and what sysfs says of block devices.
//
// `parse_mountinfo` reads the mountinfo format (one mount a line, fields
// escaped as \ooo) into entries; `read_mount_table` reads this process's table
// from /proc/self/mountinfo; `block_device_removable` reads the removable flag
// of a disk from sysfs. What the program shows of a mount (names, which mounts
// are listed) is the caller's business.
//
// Functions only; any thread. Nothing here blocks on a mounted file system:
// only /proc and /sys are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// One line of the mount table.
struct MountEntry {
  std::string mount_point;  // unescaped bytes
  std::string fs_type;
  unsigned major = 0, minor = 0;
  std::string source;  // unescaped bytes
};

// The mount table's lines, in order; unreadable lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// This process's mount table; empty when /proc cannot be read.
std::vector<MountEntry> read_mount_table();

// True for the types of network file systems (cifs, nfs, sshfs and the like).
bool is_network_fs(std::string_view fs_type);

// Whether the block device (major, minor) is removable media: the flag of the
// device, or of the disk holding it when it is a partition. False when sysfs
// does not say.
bool block_device_removable(unsigned major, unsigned minor);

}  // namespace brimvale
