#include "core/sync/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/lib/names.hpp"
#include "core/lib/scan_local.hpp"
#include "core/lib/unique_names.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

namespace {

Unexpected link_error(const std::filesystem::path& at) { return Unexpected(through_link_error(at)); }

// Copies the open regular file `in` into the part `out`, then gives it the
// source's mode and modification time; 0 or the errno of the failed step.
int copy_contents(int in, PartFile& out, const struct stat& st) {
  std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (auto w = out.write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w.error().error;
  }
  ::fchmod(out.fd(), st.st_mode & 07777);
  (void)out.set_time(st.st_mtim.tv_sec);
  return 0;
}

// Moves `name` of folder `src` to a free name in folder `dst`.
Result<void> move_unreplacing(int src, std::string_view name, int dst) {
  const std::string from(name);
  for (unsigned n = 1;; ++n) {
    const std::string to = n == 1 ? from : numbered_name(from, n);
    if (::renameat2(src, from.c_str(), dst, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    if (e == EEXIST) continue;
    if (e == EINVAL) {
      // A file system without RENAME_NOREPLACE: look, then rename.
      struct stat st;
      if (::fstatat(dst, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(src, from.c_str(), dst, to.c_str()) == 0) return {};
      e = errno;
    }
    if (e == ENOENT || e == ENOTDIR || e == EISDIR) return os_fail(e);
    // Another file system (a mount inside the tree), or no rename at all
    // there: copy, then remove the source.
    UniqueFd in(::openat(src, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return os_fail(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return os_fail(errno);
    if (!S_ISREG(st.st_mode)) return os_fail(EXDEV);
    // Through a part file of the trash folder, so a copy cut short never
    // shows under a name there.
    auto out = PartFile::create(dst, "", 0600);
    if (!out) return os_fail(out.error().error);
    if (int c = copy_contents(in.get(), *out, st); c != 0) return os_fail(c);
    if (auto put = out->publish_new(to); !put) {
      if (put.error().error == EEXIST) continue;
      return os_fail(put.error().error);
    }
    if (::unlinkat(src, from.c_str(), 0) != 0) return os_fail(errno);
    return {};
  }
}

}  // namespace

// Final: a link in the way does not go away by trying again.
Error through_link_error(const std::filesystem::path& at) {
  return Error::wrap(fmt::format("Không ghi được {}: đường dẫn đi qua liên kết tượng trưng", at.string()),
                     Error("symbolic link"), ErrorKind::fatal);
}

bool rel_is_safe(std::string_view rel) {
  if (rel.empty()) return false;
  for (std::string_view p : rel_pieces(rel)) {
    if (p.empty() || p == "." || p == ".." || p.find('\0') != std::string_view::npos) return false;
  }
  return true;
}

Result<UniqueFd> open_below(const std::filesystem::path& root, std::string_view dir_rel, bool create) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  std::filesystem::path at = root;
  for (std::string_view piece : rel_pieces(dir_rel)) {
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) {
      return os_fail(EINVAL);
    }
    const std::string name(piece);
    at /= name;
    const int next = open_folder_at(fd.get(), name.c_str(), create, O_RDONLY);
    if (next == -ELOOP) return link_error(at);
    if (next < 0) return os_fail(-next);
    fd.reset(next);
  }
  return fd;
}

namespace {

// The trash folder of run `stamp` for the files of folder `dir`, made if need be.
Result<UniqueFd> open_trash(const std::filesystem::path& root, std::string_view dir, std::string_view stamp) {
  if (!rel_is_safe(stamp) || stamp.find('/') != std::string_view::npos) return os_fail(EINVAL);
  std::string trash_dir = fmt::format("{}/{}", local_trash_name, stamp);
  if (!dir.empty()) trash_dir += fmt::format("/{}", dir);
  return open_below(root, trash_dir, true);
}

}  // namespace

Result<void> move_to_trash(const std::filesystem::path& root, std::string_view rel, std::string_view stamp) {
  if (!rel_is_safe(rel) || !rel_is_safe(stamp) || stamp.find('/') != std::string_view::npos) {
    return os_fail(EINVAL);
  }
  const auto [dir, name] = rel_dir_and_name(rel);
  auto src = open_below(root, dir, false);
  if (!src) return fail(std::move(src.error()));
  auto dst = open_trash(root, dir, stamp);
  if (!dst) return fail(std::move(dst.error()));
  return move_unreplacing(src->get(), name, dst->get());
}

namespace {

// True when some run's trash folder already holds the file `st` under the
// name `leaf` of folder `dir`, or a numbered form of it: a replacement killed
// after the old file was linked into the trash, before the new one took its
// name. Looked for only when the file has more than one link.
bool trash_holds(const std::filesystem::path& root, std::string_view dir, const std::string& leaf,
                 const struct stat& st) {
  if (st.st_nlink < 2) return false;
  auto trash = open_below(root, local_trash_name, false);
  if (!trash) return false;
  UniqueFd listed(::fcntl(trash->get(), F_DUPFD_CLOEXEC, 0));
  DIR* d = listed ? ::fdopendir(listed.get()) : nullptr;
  if (d == nullptr) return false;
  listed.release();
  std::vector<std::string> stamps;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") stamps.emplace_back(n);
  }
  ::closedir(d);
  for (const std::string& stamp : stamps) {
    auto folder = open_below(root, dir.empty() ? fmt::format("{}/{}", local_trash_name, stamp)
                                               : fmt::format("{}/{}/{}", local_trash_name, stamp, dir),
                             false);
    if (!folder) continue;
    for (unsigned n = 1; n < 10000; ++n) {
      const std::string name = n == 1 ? leaf : numbered_name(leaf, n);
      struct stat held {};
      if (::fstatat(folder->get(), name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (held.st_dev == st.st_dev && held.st_ino == st.st_ino) return true;
    }
  }
  return false;
}

}  // namespace

Result<void> put_in_place_at(const std::filesystem::path& root, int parent_fd, std::string_view rel,
                             std::string_view staged, std::string_view stamp) {
  if (!rel_is_safe(rel)) return os_fail(EINVAL);
  const auto [dir, name] = rel_dir_and_name(rel);
  const std::string leaf(name);
  const std::string from(staged);
  // The usual case of a first copy: nothing at the name yet.
  if (::renameat2(parent_fd, from.c_str(), parent_fd, leaf.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EEXIST && errno != EINVAL) return os_fail(errno);
  struct stat st;
  const bool exists = ::fstatat(parent_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISREG(st.st_mode)) {
    // The old file is linked into the trash before the new one is renamed
    // over it, so a crash at any moment leaves one of the two at the name
    // (an empty name would read as a deletion on the next run).
    auto trash = open_trash(root, dir, stamp);
    if (!trash) return fail(std::move(trash.error()));
    auto part = PartFile::adopt(parent_fd, staged);
    if (!part) return os_fail(part.error().error);
    if (trash_holds(root, dir, leaf, st)) {
      // Kept already: the new file only takes the name.
      if (auto placed = part->publish(leaf); !placed) return os_fail(placed.error().error);
      return {};
    }
    auto placed = part->publish_replacing(leaf, trash->get(), [&](unsigned n) {
      return n == 1 ? leaf : numbered_name(leaf, n);
    });
    if (!placed) return os_fail(placed.error().error);
    return {};
  }
  if (exists && !S_ISDIR(st.st_mode)) {
    if (auto kept = move_to_trash(root, rel, stamp); !kept) return kept;
  }
  if (::renameat(parent_fd, from.c_str(), parent_fd, leaf.c_str()) != 0) return os_fail(errno);
  return {};
}

Result<RootId> root_id(const std::filesystem::path& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return os_fail(errno);
  if (!S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
  return RootId{st.st_dev, st.st_ino};
}

bool is_mount_point(const std::filesystem::path& dir) {
  struct stat self;
  struct stat up;
  if (::stat(dir.c_str(), &self) != 0) return false;
  const std::filesystem::path parent = dir / "..";
  if (::stat(parent.c_str(), &up) != 0) return false;
  return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

}  // namespace brimvale
