#include "core/lib/scan_local.hpp"

#include "platform/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include "platform/mutex.hpp"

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

std::int64_t unix_seconds(const struct stat& st) { return static_cast<std::int64_t>(st.st_mtim.tv_sec); }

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

enum class Kind { skip, file, folder, unreadable, not_utf8 };

struct Met {
  Kind kind = Kind::skip;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// What entry `e` of the open folder `dfd` is. Unless skipped, `rel` (cut back
// to `rel_len` first) ends with the entry's name as text. `utf8_only`: a name
// that is not UTF-8 is reported instead of being read with a replaced name.
// Links, devices, sockets and pipes are skipped: below the root nothing is
// followed.
Met meet(int dfd, const struct dirent* e, std::string& rel, std::size_t rel_len, bool utf8_only) {
  const std::string_view raw = e->d_name;
  if (raw == "." || raw == ".." || is_junk_name(raw)) return {};
  rel.resize(rel_len);
  if (valid_utf8(raw)) {
    rel += raw;  // the usual case, without a temporary
  } else if (utf8_only) {
    rel += raw;
    return {Kind::not_utf8};
  } else {
    rel += utf8_lossy(raw);
  }
  bool is_dir = e->d_type == DT_DIR;
  if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
    struct stat est;
    if (::fstatat(dfd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) return {Kind::unreadable};
    if (S_ISREG(est.st_mode)) return {Kind::file, static_cast<std::uint64_t>(est.st_size), unix_seconds(est)};
    is_dir = S_ISDIR(est.st_mode);
  }
  return {is_dir ? Kind::folder : Kind::skip};
}

// A folder's rel without its final "/" ("" for the root).
std::string_view folder_rel(std::string_view rel_with_slash) {
  return rel_with_slash.substr(0, rel_with_slash.empty() ? 0 : rel_with_slash.size() - 1);
}

// What a walk does before its first folder: a junk root, a root that is a
// file, a root that cannot be read. The root's folder when there is one to walk.
template <class OnFile, class OnUnreadable>
DirPtr open_root(const std::filesystem::path& root, ScanGaps* gaps, OnFile on_file, OnUnreadable unreadable) {
  const std::string& root_bytes = root.native();
  if (root_name_is_junk(root)) {
    if (gaps) gaps->root_junk = true;
    return nullptr;
  }
  // The root is followed if it is a link; below it, nothing is.
  struct stat st;
  if (::stat(root_bytes.c_str(), &st) != 0) {
    unreadable("");
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) {
    on_file(LocalFileRef{root_bytes, std::string_view(), static_cast<std::uint64_t>(st.st_size), unix_seconds(st)});
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) return nullptr;
  DirPtr top = open_dir_at(AT_FDCWD, root_bytes.c_str(), 0);
  if (!top) unreadable("");
  return top;
}

// The one-thread walk. With `gaps`, names that are not UTF-8 are left out and
// what could not be read is noted there. False when `cancel` stopped it.
bool walk(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
          ScanGaps* gaps, const CancelToken* cancel,
          const std::function<void(std::string_view, int)>* on_unreadable = nullptr) {
  auto unreadable = [&](std::string_view rel) {
    const int error = errno;
    if (gaps) note_gap(gaps->unreadable_count, gaps->unreadable, rel);
    if (on_unreadable) (*on_unreadable)(rel, error);
  };
  DirPtr top = open_root(root, gaps, [&](const LocalFileRef& f) { visit(f); }, unreadable);
  if (!top) return true;
  // One buffer each for the path and rel of the current entry; a folder's
  // frame remembers where its own part ends.
  const std::string& root_bytes = root.native();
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
        unreadable(folder_rel(rel));
      }
      stack.pop_back();
      continue;
    }
    const int dfd = ::dirfd(f.dir.get());
    const Met m = meet(dfd, e, rel, f.rel_len, gaps != nullptr);
    if (m.kind == Kind::skip) continue;
    if (m.kind == Kind::not_utf8) {
      note_gap(gaps->not_utf8_count, gaps->not_utf8, rel);
      continue;
    }
    if (m.kind == Kind::unreadable) {
      unreadable(rel);
      continue;
    }
    path.resize(f.path_len);
    path += e->d_name;
    if (m.kind == Kind::file) {
      visit({path, rel, m.size, m.mtime});
      continue;
    }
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

// The sync walk on several threads. Each folder is listed whole by one
// thread into its own node; the nodes are joined afterwards in the order the
// one-thread walk gives (a sub-folder's files where the sub-folder was met),
// so the result, gaps included, is the same as that walk's.
class ParallelScan {
 public:
  ParallelScan(const CancelToken* cancel, unsigned threads, bool with_paths)
      : cancel_(cancel), threads_(threads), with_paths_(with_paths) {}

  // Lists the open root folder `top` of path `root_slash` (ending with "/");
  // false when the token stopped it.
  bool run(DirPtr top, std::string root_slash, ScanGaps& gaps, ScanSink& sink) {
    Node* root_node = new_node();
    std::shared_ptr<DIR> dir(top.release(), ::closedir);
    {
      MutexLock lock(mu_);
      jobs_.push_back({root_node, nullptr, std::move(dir), std::string(), std::move(root_slash), std::string()});
    }
    {
      std::vector<std::jthread> helpers;
      for (unsigned i = 1; i < threads_; ++i) {
        try {
          helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // fewer threads: the same walk, slower
        }
      }
      work();
    }
    // The helpers have ended: what they left is this thread's alone.
    std::size_t total = 0;
    {
      MutexLock lock(mu_);
      if (stopped_) return false;
      for (const Node& n : nodes_) total += n.files.size();
    }
    join(root_node, total, gaps, sink);
    return true;
  }

 private:
  // One folder's listing: its files in the order listed, and the other things
  // met, each with the number of files listed before it.
  struct Node;
  struct Step {
    std::size_t at = 0;
    Kind what = Kind::folder;  // folder, unreadable or not_utf8
    std::string rel;           // for a gap
    Node* sub = nullptr;
  };
  struct Node {
    std::vector<LocalFile> files;
    std::vector<Step> steps;
  };
  // A folder to list: either open already (the root), or to be opened below
  // its parent, whose descriptor the job keeps open until then.
  struct Job {
    Node* node;
    std::shared_ptr<DIR> parent;
    std::shared_ptr<DIR> dir;
    std::string name;  // bytes, in `parent`
    std::string path;  // ends with "/"
    std::string rel;   // empty or ends with "/"
  };

  Node* new_node() {
    MutexLock lock(mu_);
    return &nodes_.emplace_back();
  }

  void work() {
    for (;;) {
      Job job;
      {
        MutexLock lock(mu_);
        cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return stopped_ || !jobs_.empty() || active_ == 0; });
        if (stopped_ || jobs_.empty()) {
          cv_.notify_all();
          return;
        }
        job = std::move(jobs_.back());
        jobs_.pop_back();
        ++active_;
      }
      list(job);
      MutexLock lock(mu_);
      --active_;
      if (active_ == 0 && jobs_.empty()) cv_.notify_all();
    }
  }

  void stop() {
    MutexLock lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

  void list(Job& job) {
    if (cancel_ && cancel_->cancelled()) return stop();
    Node& node = *job.node;
    if (!job.dir) {
      // O_NOFOLLOW: a folder swapped for a link between the listing and here is not entered.
      DirPtr sub = open_dir_at(::dirfd(job.parent.get()), job.name.c_str(), O_NOFOLLOW);
      job.parent.reset();
      if (!sub) {
        if (errno != ELOOP && errno != ENOTDIR) {
          node.steps.push_back({0, Kind::unreadable, std::string(folder_rel(job.rel)), nullptr});
        }
        return;
      }
      job.dir = std::shared_ptr<DIR>(sub.release(), ::closedir);
    }
    const int dfd = ::dirfd(job.dir.get());
    std::string& path = job.path;
    const std::size_t path_len = path.size();
    std::string rel = job.rel;
    const std::size_t rel_len = rel.size();
    unsigned since_check = 0;
    for (;;) {
      if (cancel_ && ++since_check >= kEntriesPerCancelCheck) {
        since_check = 0;
        if (cancel_->cancelled()) return stop();
      }
      errno = 0;
      struct dirent* e = ::readdir(job.dir.get());
      if (e == nullptr) {
        if (errno != 0) node.steps.push_back({node.files.size(), Kind::unreadable, std::string(folder_rel(job.rel)), nullptr});
        return;
      }
      const Met m = meet(dfd, e, rel, rel_len, true);
      if (m.kind == Kind::skip) continue;
      if (m.kind == Kind::not_utf8 || m.kind == Kind::unreadable) {
        node.steps.push_back({node.files.size(), m.kind, rel, nullptr});
        continue;
      }
      path.resize(path_len);
      path += e->d_name;
      if (m.kind == Kind::file) {
        node.files.push_back({with_paths_ ? std::filesystem::path(path) : std::filesystem::path(), rel, m.size, m.mtime});
        continue;
      }
      Node* sub = new_node();
      node.steps.push_back({node.files.size(), Kind::folder, std::string(), sub});
      Job next{sub, job.dir, nullptr, e->d_name, path + '/', rel + '/'};
      MutexLock lock(mu_);
      jobs_.push_back(std::move(next));
      cv_.notify_one();
    }
  }

  // The nodes' files (`total` of them) into `sink` and their gaps into
  // `gaps`, in the one-thread walk's order.
  void join(Node* root, std::size_t total, ScanGaps& gaps, ScanSink& sink) {
    sink.reserve(total);
    struct At {
      Node* node;
      std::size_t file = 0;
      std::size_t step = 0;
    };
    std::vector<At> stack{{root}};
    while (!stack.empty()) {
      At& a = stack.back();
      Node& n = *a.node;
      const std::size_t upto = a.step < n.steps.size() ? n.steps[a.step].at : n.files.size();
      for (; a.file < upto; ++a.file) sink.add(std::move(n.files[a.file]));
      if (a.step == n.steps.size()) {
        stack.pop_back();
        continue;
      }
      Step& s = n.steps[a.step++];
      if (s.what == Kind::folder) {
        stack.push_back({s.sub});  // `a` is not used past here
      } else if (s.what == Kind::unreadable) {
        note_gap(gaps.unreadable_count, gaps.unreadable, s.rel);
      } else {
        note_gap(gaps.not_utf8_count, gaps.not_utf8, s.rel);
      }
    }
  }

  const CancelToken* cancel_;
  const unsigned threads_;
  const bool with_paths_;
  Mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_ GUARDED_BY(mu_);
  std::deque<Node> nodes_ GUARDED_BY(mu_);
  unsigned active_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
};

// Threads of one sync walk. A sync lists its two sides at once, so two walks
// of this many keep the cores busy without crowding them: half the cores the
// process may run on (a process pinned to fewer cores than the machine has
// counts only those).
unsigned scan_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  return std::clamp(cores / 2, 1u, 4u);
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

bool walk_local(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
                const CancelToken* cancel, const std::function<void(std::string_view rel, int error)>& unreadable) {
  return walk(root, visit, nullptr, cancel, &unreadable);
}

bool scan_tree_into(const std::filesystem::path& root, const CancelToken* cancel, bool with_paths, ScanGaps& gaps,
                    ScanSink& sink) {
  auto unreadable = [&](std::string_view rel) { note_gap(gaps.unreadable_count, gaps.unreadable, rel); };
  DirPtr top = open_root(
      root, &gaps, [&](const LocalFileRef& f) { sink.add({root, std::string(), f.size, f.mtime}); }, unreadable);
  if (!top) return true;
  const std::string& root_bytes = root.native();
  return ParallelScan(cancel, scan_threads(), with_paths)
      .run(std::move(top), root_bytes.ends_with('/') ? root_bytes : root_bytes + "/", gaps, sink);
}

LocalScan scan_tree(const std::filesystem::path& root, const CancelToken* cancel, bool with_paths) {
  return scan_tree_as<LocalFile>(root, cancel, with_paths, [](LocalFile&& f) { return std::move(f); });
}

std::string text_from_bytes(std::string_view s) { return utf8_lossy(s); }

void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (at + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (at + bytes) & ~(huge - 1);
  if (data == nullptr || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brimvale
