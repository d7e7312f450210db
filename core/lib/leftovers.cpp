#include "core/lib/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/lib/job_temp.hpp"
#include "core/lib/scan_local.hpp"
#include "platform/os/process.hpp"

namespace brimvale {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<pid_t> read_pid(std::string_view digits) {
  if (!all_digits(digits) || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

struct SweepDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::unique_ptr<DIR, SweepDirCloser> open_sweep_dir(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return std::unique_ptr<DIR, SweepDirCloser>(d);
}

// Removes the folder `name` of `at` with everything in it, following no link
// (a link inside is removed itself, never what it points to).
void remove_folder(int at, const char* name) {
  if (auto d = open_sweep_dir(at, name)) {
    const int fd = ::dirfd(d.get());
    while (const dirent* e = ::readdir(d.get())) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (::unlinkat(fd, e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM)) remove_folder(fd, e->d_name);
    }
  }
  ::unlinkat(at, name, AT_REMOVEDIR);
}

// Removes the part files a gone job noted in the record file `name` of the
// folder `at` (core/lib/job_temp.hpp JobParts): each only while the entry at
// its path is still the regular file the job made.
void remove_noted_parts(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (64u << 20)) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest = text;
  auto number = [&rest](std::uint64_t& v) {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || !all_digits(rest.substr(0, blank))) return false;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + blank, v);
    if (ec != std::errc()) return false;
    rest.remove_prefix(blank + 1);
    return true;
  };
  while (!rest.empty()) {
    if (rest.front() == '\0') {
      // The unused end of a chunk (or the unfinished last note): the next
      // note, if any, begins at the next chunk.
      const std::size_t at = static_cast<std::size_t>(rest.data() - text.data());
      rest.remove_prefix(std::min(rest.size(), kJobPartsChunk - at % kJobPartsChunk));
      continue;
    }
    std::uint64_t dev = 0, ino = 0, len = 0;
    if (!number(dev) || !number(ino) || !number(len) || len >= rest.size() || rest[len] != '\n') return;
    const std::string_view noted = rest.substr(0, len);
    rest.remove_prefix(len + 1);
    if (noted.find('\0') != std::string_view::npos) continue;  // torn: not a path that was noted
    const std::filesystem::path path{std::string(noted)};
    if (!path.is_absolute() || !path.has_filename()) continue;
    const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {};
    if (::fstatat(dir, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == dev && static_cast<std::uint64_t>(st.st_ino) == ino) {
      ::unlinkat(dir, path.filename().c_str(), 0);
    }
    ::close(dir);
  }
}

void sweep_below(int fd, std::uint64_t& removed) {
  auto d = std::unique_ptr<DIR, SweepDirCloser>(::fdopendir(fd));
  if (!d) {
    ::close(fd);
    return;
  }
  const int dfd = ::dirfd(d.get());
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto pid = staged_part_pid(name)) {
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && process_gone(*pid) &&
          ::unlinkat(dfd, e->d_name, 0) == 0) {
        ++removed;
      }
      continue;
    }
    if (is_junk_name(name)) continue;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) folders.emplace_back(name);
  }
  for (const std::string& f : folders) {
    const int sub = ::openat(dfd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) sweep_below(sub, removed);
  }
}

}  // namespace

std::optional<pid_t> job_temp_pid(std::string_view name) {
  if (name.size() < 4 || name[0] < 'a' || name[0] > 'z') return std::nullopt;
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(1, dash - 1))) return std::nullopt;
  return read_pid(name.substr(dash + 1));
}

std::optional<pid_t> staged_part_pid(std::string_view name) {
  constexpr std::string_view head = ".brimvale-";
  constexpr std::string_view tail = ".part";
  if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  std::string_view middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  // A NAS copy into a staged name writes its own part beside it first.
  if (middle.ends_with(tail)) middle.remove_suffix(tail.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || !all_digits(middle.substr(dash + 1))) return std::nullopt;
  return read_pid(middle.substr(0, dash));
}

std::uint64_t sweep_job_temp(const std::filesystem::path& temp_root, bool also_own) {
  std::uint64_t removed = 0;
  auto d = open_sweep_dir(AT_FDCWD, temp_root.c_str());
  if (!d) return 0;
  const int fd = ::dirfd(d.get());
  // Only our own root, as the jobs make it: in a shared temporary folder
  // someone else's folder of that name is not ours to clear.
  struct stat root_st {};
  if (::fstat(fd, &root_st) != 0 || root_st.st_uid != ::geteuid() || (root_st.st_mode & 022) != 0) return 0;
  const pid_t self = ::getpid();
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(d.get())) {
    const auto pid = job_temp_pid(e->d_name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (*pid == self ? also_own : process_gone(*pid)) gone.emplace_back(e->d_name);
  }
  for (const std::string& name : gone) {
    if (const int job = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); job >= 0) {
      remove_noted_parts(job, std::string(kJobPartsFile).c_str());
      ::close(job);
    }
    remove_folder(fd, name.c_str());
    ++removed;
  }
  return removed;
}

std::uint64_t sweep_staged_parts(const std::filesystem::path& tree) {
  std::uint64_t removed = 0;
  const int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) sweep_below(fd, removed);
  return removed;
}

}  // namespace brimvale
