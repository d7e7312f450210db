#include "core/lib/job_temp.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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
  const int log = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log < 0) return nullptr;
  return std::shared_ptr<JobParts>(new JobParts(std::move(*folder), log));
}

JobParts::~JobParts() {
  for (char* chunk : chunks_) ::munmap(chunk, kJobPartsChunk);
  if (log_ >= 0) ::close(log_);
}

char* JobParts::reserve_locked(std::size_t bytes) {
  if (by_write_) return nullptr;
  if (chunks_.empty() || kJobPartsChunk - used_ < bytes) {
    const off_t at = static_cast<off_t>(chunks_.size() * kJobPartsChunk);
    // Blocks are taken now: a store into a hole of a full disk would end
    // the process (SIGBUS) rather than fail.
    void* map = MAP_FAILED;
    if (bytes <= kJobPartsChunk && ::fallocate(log_, 0, at, static_cast<off_t>(kJobPartsChunk)) == 0) {
      map = ::mmap(nullptr, kJobPartsChunk, PROT_READ | PROT_WRITE, MAP_SHARED, log_, at);
    }
    if (map == MAP_FAILED) {
      by_write_ = true;
      write_at_ = at;
      return nullptr;
    }
    chunks_.push_back(static_cast<char*>(map));
    used_ = 0;
  }
  char* slot = chunks_.back() + used_;
  used_ += bytes;
  return slot;
}

void JobParts::note(int dir, std::string_view name, const std::filesystem::path& folder, int part_fd) {
  struct stat st {};
  const std::string leaf(name);
  const std::string path = (folder / leaf).native();
  const int looked = part_fd >= 0 ? ::fstat(part_fd, &st)
                                  : ::fstatat(dir < 0 ? AT_FDCWD : dir, dir < 0 ? path.c_str() : leaf.c_str(), &st,
                                              AT_SYMLINK_NOFOLLOW);
  if (looked != 0) return;
  // "{device} {inode} {bytes} {path}\n": the length lets a path hold any byte.
  const std::string line = fmt::format("{} {} {} {}\n", st.st_dev, st.st_ino, path.size(), path);
  std::lock_guard lock(mu_);
  char* slot = reserve_locked(line.size());
  if (slot == nullptr) {
    // No room to map (a file system without fallocate, a full disk, a note
    // longer than a chunk): this note and every later one is written, from
    // where the mapped chunks end.
    if (by_write_ && ::pwrite(log_, line.data(), line.size(), write_at_) == static_cast<ssize_t>(line.size())) {
      write_at_ += static_cast<off_t>(line.size());
    }
    return;
  }
  std::memcpy(slot + 1, line.data() + 1, line.size() - 1);
  std::atomic_ref<char>(slot[0]).store(line[0], std::memory_order_release);
}

void JobTempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace brimvale
