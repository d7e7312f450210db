#include "core/lib/job_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "platform/os/dirs.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

Result<JobTempFolder> JobTempFolder::make(const std::filesystem::path& root, std::string_view prefix,
                                          std::uint64_t task_id, pid_t pid) {
  std::filesystem::path dir = root / fmt::format("{}{}-{}", prefix, task_id, pid);
  if (auto made = make_private_dir(dir); !made) return Unexpected(std::move(made.error()));
  return JobTempFolder(std::move(dir));
}

JobTempFolder& JobTempFolder::operator=(JobTempFolder&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

std::shared_ptr<JobParts> JobParts::make(const std::filesystem::path& temp_root, std::uint64_t task_id) {
  auto folder = JobTempFolder::make(temp_root, "o", task_id, ::getpid());
  if (!folder) return nullptr;
  const std::filesystem::path file = folder->path() / std::string(kJobPartsFile);
  const int log = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log < 0) return nullptr;
  return std::shared_ptr<JobParts>(new JobParts(std::move(*folder), log));
}

JobParts::~JobParts() {
  if (log_ >= 0) ::close(log_);
}

void JobParts::note(int dir, std::string_view name, const std::filesystem::path& folder) {
  struct stat st {};
  const std::string leaf(name);
  const std::string path = (folder / leaf).native();
  if (::fstatat(dir < 0 ? AT_FDCWD : dir, dir < 0 ? path.c_str() : leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // "{device} {inode} {bytes} {path}\n": the length lets a path hold any byte.
  const std::string line = fmt::format("{} {} {} {}\n", st.st_dev, st.st_ino, path.size(), path);
  (void)write_all(log_, line);  // one append: lines of several workers never mix
}

void JobTempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace brimvale
