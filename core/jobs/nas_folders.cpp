#include "core/jobs/nas_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include "platform/mutex.hpp"

namespace brimvale {

NasFolders::NasFolders(std::filesystem::path root, std::size_t keep, std::optional<RootIdentity> root_is)
    : root_(std::move(root)), keep_(std::max<std::size_t>(keep, 1)), root_is_(root_is) {}

std::expected<std::shared_ptr<NasFolders::Folder>, NasFolders::Fault> NasFolders::open(
    const std::filesystem::path& rel) {
  {
    MutexLock lock(mu_);
    if (auto it = open_.find(rel.native()); it != open_.end()) {
      it->second.used = ++clock_;
      return it->second.folder;
    }
  }
  // Opened without the lock, so folders on a slow NAS are made in parallel;
  // two copies opening one folder at once both get it (making it is allowed
  // to find it made), and the first one stored is the one kept.
  auto folder = std::make_shared<Folder>();
  if (rel.empty()) {
    folder->path = root_;
    folder->fd.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder->fd) return std::unexpected(Fault{errno, root_});
    if (root_is_) {
      struct stat st {};
      if (::fstat(folder->fd.get(), &st) != 0 || st.st_dev != root_is_->dev || st.st_ino != root_is_->ino) {
        return std::unexpected(Fault{ESTALE, root_});
      }
    }
  } else {
    auto parent = open(rel.parent_path());
    if (!parent) return parent;
    const std::string name = rel.filename().native();
    folder->path = (*parent)->path / name;
    if (name.empty() || name == "." || name == "..") return std::unexpected(Fault{EINVAL, folder->path});
    const int fd = open_folder_at((*parent)->fd.get(), name.c_str(), true, O_PATH);
    if (fd < 0) return std::unexpected(Fault{-fd, folder->path});
    folder->fd.reset(fd);
  }
  MutexLock lock(mu_);
  auto [it, added] = open_.try_emplace(rel.native(), Entry{folder, 0});
  it->second.used = ++clock_;
  if (added && open_.size() > keep_) {
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    open_.erase(oldest);
  }
  return it->second.folder;
}

void NasFolders::forget() {
  MutexLock lock(mu_);
  open_.clear();
}

std::size_t NasFolders::held() const {
  MutexLock lock(mu_);
  return open_.size();
}

}  // namespace brimvale
