// NasFolders: the folders one NAS upload writes into, each opened once below
// the chosen folder and held open for the copies' *at calls.
//
// A folder is reached from the chosen folder one component at a time, each
// opened without following a symbolic link (the chosen folder itself may be a
// link: the user picked it) and made when missing, so no copy is ever written
// through a link below the chosen folder, and a file needs no walk of its
// whole path. At most `keep` folders stay open (the least recently used goes
// first; a copy still using one keeps it open until it is done), so a tree of
// many folders does not run out of descriptors. `forget` closes them all: an
// attempt that failed is tried again on the paths as they are then (a NAS
// mounted again, a folder removed and made anew).
//
// Threads: any, several at once. Folders not yet open are opened (and made)
// in parallel; two copies that need one new folder at once both get it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/os/files.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class NasFolders {
 public:
  struct Folder {
    UniqueFd fd;                      // O_PATH
    std::filesystem::path path;       // the chosen folder / rel
    std::atomic<bool> noted{false};   // free for the caller's once-per-folder work
  };
  // Why a folder could not be opened: the errno (ELOOP for a symbolic link)
  // and the path that failed.
  struct Fault {
    int error = 0;
    std::filesystem::path at;
  };

  // The folder a run found at the root, as device and inode.
  struct RootIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // With `root_is`, the root opened (at first, and again after `forget`) must
  // be that folder, else it fails with ESTALE: an unmounted share leaves an
  // empty folder of the local disk at its path, and nothing is to be written
  // there. Held open, a folder is the one it was, whatever happens to the path.
  explicit NasFolders(std::filesystem::path root, std::size_t keep = 64,
                      std::optional<RootIdentity> root_is = std::nullopt);

  // The folder `rel` (relative, "" for the chosen folder itself), made when missing.
  std::expected<std::shared_ptr<Folder>, Fault> open(const std::filesystem::path& rel);

  // Closes every folder held; the next open walks from the chosen folder again.
  void forget();

  std::size_t held() const;

 private:
  struct Entry {
    std::shared_ptr<Folder> folder;
    std::uint64_t used = 0;
  };
  const std::filesystem::path root_;
  const std::size_t keep_;
  const std::optional<RootIdentity> root_is_;
  mutable Mutex mu_;
  std::uint64_t clock_ GUARDED_BY(mu_) = 0;  // counts opens, for least-recently-used
  std::unordered_map<std::string, Entry> open_ GUARDED_BY(mu_);  // by rel's bytes
};

}  // namespace brimvale
