#include "core/sync/scan_local.hpp"

#include "platform/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace brimvale {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One folder being listed: its stream and the prefixes its entries get.
struct Frame {
  DirPtr dir;
  std::string path_prefix;  // bytes, ends with "/"
  std::string rel_prefix;   // text, empty or ending with "/"
};

std::int64_t unix_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// The last component of a root path as written; the whole path when it has
// none (the file-system root), so "/" is never junk.
std::string_view root_name(std::string_view p) {
  std::size_t end = p.size();
  while (end > 0 && p[end - 1] == '/') --end;
  if (end == 0) return p;
  std::size_t start = p.rfind('/', end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  return p.substr(start, end - start);
}

DirPtr open_dir_at(int at, const char* name, int extra_flags) {
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return DirPtr(d);
}

}  // namespace

bool is_junk_name(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" ||
         name == local_trash_name || name.starts_with("._") || name.ends_with(".part");
}

std::vector<LocalFile> scan_local(const std::filesystem::path& root) {
  std::vector<LocalFile> out;
  const std::string& root_bytes = root.native();
  if (root_bytes.empty() || is_junk_name(text_from_bytes(root_name(root_bytes)))) return out;

  // The root is followed if it is a link; below it, nothing is.
  struct stat st;
  if (::stat(root_bytes.c_str(), &st) != 0) return out;
  if (S_ISREG(st.st_mode)) {
    out.push_back({root, std::string(), static_cast<std::uint64_t>(st.st_size), unix_seconds(st)});
    return out;
  }
  if (!S_ISDIR(st.st_mode)) return out;

  std::vector<Frame> stack;
  DirPtr top = open_dir_at(AT_FDCWD, root_bytes.c_str(), 0);
  if (!top) return out;
  stack.push_back({std::move(top), root_bytes.ends_with('/') ? root_bytes : root_bytes + "/", ""});

  while (!stack.empty()) {
    Frame& f = stack.back();
    errno = 0;
    struct dirent* e = ::readdir(f.dir.get());
    if (e == nullptr) {  // the end, or a folder that stopped answering: either way, done with it
      stack.pop_back();
      continue;
    }
    const char* raw = e->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    std::string name = text_from_bytes(raw);
    if (is_junk_name(name)) continue;

    const int dfd = ::dirfd(f.dir.get());
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
      struct stat est;
      if (::fstatat(dfd, raw, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(est.st_mode)) {
        out.push_back({std::filesystem::path(f.path_prefix + raw), f.rel_prefix + name,
                       static_cast<std::uint64_t>(est.st_size), unix_seconds(est)});
        continue;
      }
      is_dir = S_ISDIR(est.st_mode);
    }
    if (!is_dir) continue;  // links, devices, sockets, pipes
    // O_NOFOLLOW: a folder swapped for a link between the listing and here is not entered.
    DirPtr sub = open_dir_at(dfd, raw, O_NOFOLLOW);
    if (!sub) continue;
    std::string path_prefix = f.path_prefix + raw + "/";
    std::string rel_prefix = f.rel_prefix + name + "/";
    stack.push_back({std::move(sub), std::move(path_prefix), std::move(rel_prefix)});
  }
  return out;
}

std::string text_from_bytes(std::string_view s) { return utf8_lossy(s); }

}  // namespace brimvale
