#include "core/lib/scan_local.hpp"

#include "platform/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace brimvale {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One folder being listed, and how long the path and rel buffers were when it was entered.
struct Frame {
  DirPtr dir;
  std::size_t path_len;  // the buffer then ends with "/"
  std::size_t rel_len;   // empty or ending with "/"
};

std::int64_t unix_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// The last real component of a root path: trailing "/" and "." are dropped
// ("x.part/." is "x.part"), and a path ending in ".." (or "." alone) is
// resolved first. The whole path when it has none (the file-system root), so
// "/" is never junk.
std::string root_name(std::string_view p) {
  std::string_view rest = p;
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest == ".") break;
    if (rest.size() >= 2 && rest.ends_with("/.")) {
      rest.remove_suffix(2);
      if (rest.empty()) rest = "/";
      continue;
    }
    break;
  }
  const std::size_t slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (rest == "/" || last.empty()) return std::string(rest);
  if (last == "." || last == "..") {
    std::error_code ec;
    auto real = std::filesystem::canonical(std::filesystem::path(std::string(rest)), ec);
    if (ec) return std::string(last);
    return real.has_filename() ? real.filename().string() : real.string();
  }
  return std::string(last);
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

namespace {

void note_gap(std::uint64_t& count, std::vector<std::string>& names, std::string_view rel) {
  ++count;
  if (names.size() < kScanGapNames) names.push_back(valid_utf8(rel) ? std::string(rel) : utf8_lossy(rel));
}

// How many entries of one folder are read between two looks at the token.
constexpr unsigned kEntriesPerCancelCheck = 4096;

// The one walk. With `gaps`, names that are not UTF-8 are left out and what
// could not be read is noted there. False when `cancel` stopped it.
bool walk(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
          ScanGaps* gaps, const CancelToken* cancel) {
  const std::string& root_bytes = root.native();
  if (root_name_is_junk(root)) {
    if (gaps) gaps->root_junk = true;
    return true;
  }
  auto unreadable = [&](std::string_view rel) {
    if (gaps) note_gap(gaps->unreadable_count, gaps->unreadable, rel);
    return true;
  };

  // The root is followed if it is a link; below it, nothing is.
  struct stat st;
  if (::stat(root_bytes.c_str(), &st) != 0) return unreadable("");
  if (S_ISREG(st.st_mode)) {
    visit({root_bytes, std::string_view(), static_cast<std::uint64_t>(st.st_size), unix_seconds(st)});
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return true;

  DirPtr top = open_dir_at(AT_FDCWD, root_bytes.c_str(), 0);
  if (!top) return unreadable("");
  // One buffer each for the path and rel of the current entry; a folder's
  // frame remembers where its own part ends.
  std::string path = root_bytes.ends_with('/') ? root_bytes : root_bytes + "/";
  std::string rel;
  std::vector<Frame> stack;
  stack.push_back({std::move(top), path.size(), 0});

  unsigned since_check = 0;
  while (!stack.empty()) {
    if (cancel && ++since_check >= kEntriesPerCancelCheck) {
      since_check = 0;
      if (cancel->cancelled()) return false;
    }
    Frame& f = stack.back();
    errno = 0;
    struct dirent* e = ::readdir(f.dir.get());
    if (e == nullptr) {  // the end, or a folder that stopped answering: either way, done with it
      if (errno != 0) {
        rel.resize(f.rel_len);
        unreadable(std::string_view(rel).substr(0, rel.empty() ? 0 : rel.size() - 1));
      }
      stack.pop_back();
      continue;
    }
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == ".." || is_junk_name(raw)) continue;
    path.resize(f.path_len);
    path += raw;
    rel.resize(f.rel_len);
    if (valid_utf8(raw)) {
      rel += raw;  // the usual case, without a temporary
    } else if (gaps) {
      rel += raw;
      note_gap(gaps->not_utf8_count, gaps->not_utf8, rel);
      continue;
    } else {
      rel += utf8_lossy(raw);
    }

    const int dfd = ::dirfd(f.dir.get());
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
      struct stat est;
      if (::fstatat(dfd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
        unreadable(rel);
        continue;
      }
      if (S_ISREG(est.st_mode)) {
        visit({path, rel, static_cast<std::uint64_t>(est.st_size), unix_seconds(est)});
        continue;
      }
      is_dir = S_ISDIR(est.st_mode);
    }
    if (!is_dir) continue;  // links, devices, sockets, pipes
    if (cancel && cancel->cancelled()) return false;
    // O_NOFOLLOW: a folder swapped for a link between the listing and here is not entered.
    DirPtr sub = open_dir_at(dfd, e->d_name, O_NOFOLLOW);
    if (!sub) {
      if (errno != ELOOP && errno != ENOTDIR) unreadable(rel);
      continue;
    }
    path += '/';
    rel += '/';
    stack.push_back({std::move(sub), path.size(), rel.size()});
  }
  return true;
}

}  // namespace

bool root_name_is_junk(const std::filesystem::path& root) {
  // Junk names are ASCII, so testing the raw bytes is testing the text.
  return root.native().empty() || is_junk_name(root_name(root.native()));
}

std::vector<LocalFile> scan_local(const std::filesystem::path& root) {
  std::vector<LocalFile> out;
  walk_local(root, [&](const LocalFileRef& f) {
    out.push_back({std::filesystem::path(f.path), std::string(f.rel), f.size, f.mtime});
  });
  return out;
}

bool walk_local(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
                const CancelToken* cancel) {
  return walk(root, visit, nullptr, cancel);
}

LocalScan scan_tree(const std::filesystem::path& root, const CancelToken* cancel) {
  LocalScan out;
  out.cancelled = !walk(
      root,
      [&](const LocalFileRef& f) {
        out.files.push_back({std::filesystem::path(f.path), std::string(f.rel), f.size, f.mtime});
      },
      &out.gaps, cancel);
  return out;
}

std::string text_from_bytes(std::string_view s) { return utf8_lossy(s); }

}  // namespace brimvale
