/*
 * Turns the kernel's mount table into MountEntry values, and answers two questions about mounts:
 * whether a file system type is a network one, and whether a block device is removable.
 * parse_mountinfo splits each line on blanks, finds the "-" that ends the optional fields,
 * unescapes the mount point and source, and parses major:minor. read_mount_table feeds it all of
 * /proc/self/mountinfo.
 */
#include "platform/os/mounts.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace brimvale {

namespace {

// The mount table writes blank, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three octal digits must follow the backslash: "a\040b" becomes "a b" (0*64 + 4*8 + 0 = 32).
    // A backslash without them is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto f = split_blanks(line);
    if (f.size() < 7) continue;
    // The number of optional fields varies, so the "-" is searched from field 6 on, and type and
    // source must follow it.
    auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (dash == f.end() || std::distance(dash, f.end()) < 3) continue;
    MountEntry m;
    m.mount_point = unescape_mount_field(f[4]);
    m.fs_type = std::string(dash[1]);
    m.source = unescape_mount_field(dash[2]);
    std::string_view dev = f[2];
    std::size_t colon = dev.find(':');
    // A device field without a colon skips the line. A number from_chars cannot parse stays 0.
    if (colon == std::string_view::npos) continue;
    std::from_chars(dev.data(), dev.data() + colon, m.major);
    std::from_chars(dev.data() + colon + 1, dev.data() + dev.size(), m.minor);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MountEntry> read_mount_table() {
  // A /proc file tells no size; it is read to its end.
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  // An unopened stream reads nothing, giving an empty table.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_mountinfo(text);
}

bool is_network_fs(std::string_view t) {
  static constexpr std::string_view types[] = {
      "cifs",         "smb3",          "smbfs",          "nfs",          "nfs4",
      "ncpfs",        "afs",           "ceph",           "glusterfs",    "lustre",
      "davfs",        "sshfs",         "fuse.sshfs",     "fuse.davfs",   "fuse.glusterfs",
      "fuse.rclone",  "fuse.s3fs",     "fuse.curlftpfs", "fuse.gvfsd-fuse"};
  return std::find(std::begin(types), std::end(types), t) != std::end(types);
}

bool block_device_removable(unsigned major, unsigned minor) {
  // A partition's folder sits inside its disk's folder, which holds the flag.
  const std::string base = fmt::format("/sys/dev/block/{}:{}/", major, minor);
  // For a partition such as 8:1 its own folder has no flag, so "../removable" of the disk is read.
  // The first file that yields a character decides.
  for (const char* rel : {"removable", "../removable"}) {
    std::ifstream in(base + rel);
    char c = 0;
    if (in.get(c)) return c == '1';
  }
  return false;
}

}  // namespace brimvale
