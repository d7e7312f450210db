#include "core/sync/root_fs.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "core/lib/scan_local.hpp"

namespace brimvale {

namespace {

// True when `mount_point` is `path` or one of its parent folders (both
// absolute, without "." or ".." pieces).
bool holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return path.starts_with('/');
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

std::string file_system_of(const std::filesystem::path& dir, const std::vector<MountEntry>& table) {
  if (table.empty()) return {};
  // The folder, or its nearest parent that exists (a root whose disk is gone
  // may have taken its mount point with it).
  std::filesystem::path at = dir.lexically_normal();
  struct stat st;
  char real[PATH_MAX];
  for (;;) {
    if (::stat(at.c_str(), &st) == 0 && ::realpath(at.c_str(), real) != nullptr) break;
    if (!at.has_relative_path()) return {};
    std::filesystem::path up = at.parent_path();
    if (up == at) return {};
    at = std::move(up);
  }
  const std::string_view path(real);
  // The innermost mount over the path; of those on the folder's own device,
  // if any is (a bind mount or a mount stacked over another shares a point).
  const MountEntry* best = nullptr;
  bool best_same_dev = false;
  for (const MountEntry& m : table) {
    if (!holds(m.mount_point, path)) continue;
    const bool same_dev = ::makedev(m.major, m.minor) == st.st_dev;
    const bool deeper = best == nullptr || m.mount_point.size() > best->mount_point.size();
    const bool as_deep = best != nullptr && m.mount_point.size() == best->mount_point.size();
    // Later lines of one point stack over earlier ones.
    if (deeper || (as_deep && (same_dev || !best_same_dev))) {
      best = &m;
      best_same_dev = same_dev;
    }
  }
  if (best == nullptr) return {};
  return fmt::format("{} {}", best->fs_type, text_from_bytes(best->mount_point));
}

std::string file_system_of(const std::filesystem::path& dir) { return file_system_of(dir, read_mount_table()); }

bool root_moved(std::string_view was, std::string_view now) { return !was.empty() && !now.empty() && was != now; }

}  // namespace brimvale
