// The starting points behind `volumes`: where the user's disks and shares are.
//
// Linux has no drive letters. The list is the file-system root, the home
// folder, then the mount points of removable media and of network file systems
// from the kernel's mount table, each only when it answers. A network mount
// that has stopped answering can block whoever looks at it, so the probes run on
// threads of their own and the list waits for them only up to a bound; what has
// not answered by then is left out, like a disconnected drive.
//
// Names shown to the user: "Ổ hệ thống (/)" for the root, "Thư mục cá nhân" for
// the home folder, "Ổ {name}" for a disk and "Ổ mạng {name}" for a share, where
// {name} is the last part of its mount point.
//
// Pure functions plus `list_volumes`, which reads the mount table
// (platform/os/mounts) and probes the candidates; any thread (the command runs
// it on the blocking pool).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/os/mounts.hpp"

namespace brimvale {

// One starting point.
struct Volume {
  // What the page shows.
  std::string name;
  // The folder to browse.
  std::string path;
  // On a network file system.
  bool net = false;
};

// The reply form: every field, keys in this order.
inline auto json_record(json::Tag<Volume>) {
  return json::record<Volume>("Volume",
                              json::required("name", &Volume::name),
                              json::required("path", &Volume::path),
                              json::required("net", &Volume::net));
}

// The candidates, in the order shown: the root, the home folder (unless empty
// or the root), then removable and network mounts by path. `removable` tells
// whether a block device (major, minor) is removable media.
std::vector<Volume> volume_candidates(const std::vector<MountEntry>& mounts, const std::string& home,
                                      const std::function<bool(unsigned, unsigned)>& removable);

// Runs `check` on every path, each as a job of the blocking pool, and waits at most
// `bound` for them all; a probe that has not answered by then counts as false
// (its job is left to finish whenever it can).
std::vector<bool> probe_paths(const std::vector<std::string>& paths,
                              std::function<bool(const std::string&)> check,
                              std::chrono::milliseconds bound);

// How long `list_volumes` waits for the slowest probe.
inline constexpr std::chrono::milliseconds volume_probe_bound{3000};

// The whole listing on this machine; `home` is the user's home folder.
std::vector<Volume> list_volumes(const std::string& home);

}  // namespace brimvale
