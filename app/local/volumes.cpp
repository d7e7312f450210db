#include "app/local/volumes.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <system_error>

#include "core/lib/scan_local.hpp"
#include "platform/runtime/thread_pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

bool under(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Trees of the system itself, where no user disk or share is mounted.
bool is_system_tree(std::string_view p) {
  if (under(p, "/run/media")) return false;
  for (std::string_view t : {"/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap"}) {
    if (under(p, t)) return true;
  }
  return false;
}

// Folders where desktops and people mount disks.
bool is_media_place(std::string_view p) {
  for (std::string_view t : {"/media/", "/run/media/", "/mnt/"}) {
    if (p.starts_with(t) && p.size() > t.size()) return true;
  }
  return false;
}

std::string last_part(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return text_from_bytes(name.empty() ? p : name);
}

}  // namespace

std::vector<Volume> volume_candidates(const std::vector<MountEntry>& mounts, const std::string& home,
                                      const std::function<bool(unsigned, unsigned)>& removable) {
  // A mount point mounted over again shows its last mount.
  std::map<std::string, const MountEntry*> last;
  for (const auto& m : mounts) last[m.mount_point] = &m;
  auto net_at = [&](const std::string& p) {
    auto it = last.find(p);
    return it != last.end() && is_network_fs(it->second->fs_type);
  };

  std::vector<Volume> out;
  out.push_back({"Ổ hệ thống (/)", "/", net_at("/")});
  const bool has_home = !home.empty() && home != "/";
  if (has_home) out.push_back({"Thư mục cá nhân", text_from_bytes(home), net_at(home)});

  // std::map keeps the mount points in byte order.
  for (const auto& [point, m] : last) {
    if (point == "/" || (has_home && point == home) || is_system_tree(point)) continue;
    if (m->fs_type == "autofs") continue;  // a trigger; looking at it mounts (and may hang)
    const bool net = is_network_fs(m->fs_type);
    const bool disk = m->major != 0 && (is_media_place(point) || removable(m->major, m->minor));
    if (!net && !disk) continue;
    std::string name = (net ? "Ổ mạng " : "Ổ ") + last_part(point);
    out.push_back({std::move(name), text_from_bytes(point), net});
  }
  return out;
}

std::vector<bool> probe_paths(const std::vector<std::string>& paths,
                              std::function<bool(const std::string&)> check,
                              std::chrono::milliseconds bound) {
  struct State {
    Mutex mu;
    std::condition_variable cv;
    std::vector<int> answers GUARDED_BY(mu);  // -1 not yet, 0 no, 1 yes
    std::size_t pending GUARDED_BY(mu) = 0;
  };
  auto st = std::make_shared<State>();
  {
    MutexLock lock(st->mu);
    st->answers.assign(paths.size(), -1);
  }
  auto shared_check = std::make_shared<std::function<bool(const std::string&)>>(std::move(check));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    {
      MutexLock lock(st->mu);
      ++st->pending;
    }
    // A probe of a dead network share can hang in the kernel for long: it
    // holds a thread of the blocking pool, which grows for it.
    auto started = ThreadPool::blocking().spawn([st, shared_check, i, p = paths[i]] {
      bool ok = false;
      try {
        ok = (*shared_check)(p);
      } catch (...) {
      }
      MutexLock lock(st->mu);
      st->answers[i] = ok ? 1 : 0;
      --st->pending;
      st->cv.notify_all();
    });
    if (!started) {
      // No thread to spare: that path counts as not answering.
      MutexLock lock(st->mu);
      st->answers[i] = 0;
      --st->pending;
    }
  }
  MutexLock lock(st->mu);
  st->cv.wait_for(lock.native(), bound, [&]() REQUIRES(st->mu) { return st->pending == 0; });
  std::vector<bool> out;
  out.reserve(paths.size());
  for (int a : st->answers) out.push_back(a == 1);
  return out;
}

std::vector<Volume> list_volumes(const std::string& home) {
  std::vector<Volume> candidates = volume_candidates(read_mount_table(), home, block_device_removable);
  std::vector<std::string> paths;
  for (const auto& v : candidates) paths.push_back(v.path);
  std::vector<bool> alive = probe_paths(
      paths,
      [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
      },
      volume_probe_bound);
  std::vector<Volume> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (alive[i]) out.push_back(std::move(candidates[i]));
  }
  return out;
}

}  // namespace brimvale
