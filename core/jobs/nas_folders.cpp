#include "core/jobs/nas_folders.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace brimvale {

NasFolders::NasFolders(std::filesystem::path root, std::size_t keep)
    : root_(std::move(root)), keep_(std::max<std::size_t>(keep, 1)) {}

std::expected<std::shared_ptr<NasFolders::Folder>, NasFolders::Fault> NasFolders::open(
    const std::filesystem::path& rel) {
  std::lock_guard lock(mu_);
  Fault fault;
  auto folder = open_locked(rel, fault);
  if (!folder) return std::unexpected(std::move(fault));
  return folder;
}

std::shared_ptr<NasFolders::Folder> NasFolders::open_locked(const std::filesystem::path& rel, Fault& fault) {
  if (auto it = open_.find(rel.native()); it != open_.end()) {
    it->second.used = ++clock_;
    return it->second.folder;
  }
  auto folder = std::make_shared<Folder>();
  if (rel.empty()) {
    folder->path = root_;
    folder->fd.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder->fd) {
      fault = {errno, root_};
      return nullptr;
    }
  } else {
    std::shared_ptr<Folder> parent = open_locked(rel.parent_path(), fault);
    if (!parent) return nullptr;
    const std::string name = rel.filename().native();
    folder->path = parent->path / name;
    if (name.empty() || name == "." || name == "..") {
      fault = {EINVAL, folder->path};
      return nullptr;
    }
    const int fd = open_folder_at(parent->fd.get(), name.c_str(), true, O_PATH);
    if (fd < 0) {
      fault = {-fd, folder->path};
      return nullptr;
    }
    folder->fd.reset(fd);
  }
  if (open_.size() >= keep_) {
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    open_.erase(oldest);
  }
  open_.emplace(rel.native(), Entry{folder, ++clock_});
  return folder;
}

void NasFolders::forget() {
  std::lock_guard lock(mu_);
  open_.clear();
}

std::size_t NasFolders::held() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace brimvale
