#include "core/lib/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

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
