/*
 * Keeps one open folder descriptor per device number: note adds one under the mutex, flush swaps
 * the whole map out, runs syncfs on each and closes it, and the destructor closes any that flush
 * never took.
 */
#include "core/jobs/flush_targets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/lib/local_file.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

FlushTargets::~FlushTargets() {
  for (auto& [dev, t] : targets_) ::close(t.fd);
}

void FlushTargets::note(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return;
  {
    MutexLock lock(mu_);
    if (targets_.contains(st.st_dev)) return;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  MutexLock lock(mu_);
  auto [it, added] = targets_.try_emplace(st.st_dev, Target{fd, dir.string()});
  if (!added) ::close(fd);
}

Result<void> FlushTargets::flush() {
  std::map<dev_t, Target> targets;
  {
    MutexLock lock(mu_);
    targets.swap(targets_);
  }
  Result<void> result;
  for (auto& [dev, t] : targets) {
    // Only the first syncfs failure is returned, but every target is still synced and closed.
    if (::syncfs(t.fd) != 0 && result) result = fail(write_error(t.dir, errno));
    ::close(t.fd);
  }
  return result;
}

std::size_t FlushTargets::size() const {
  MutexLock lock(mu_);
  return targets_.size();
}

}  // namespace brimvale
