// Writing inside a synchronised tree (the pair's local folder, a NAS folder):
// the trash folder, putting a new file in place, and the rules that keep every
// write inside the tree.
//
// A sync run writes only below its roots and never through a symbolic link
// there: a folder of the tree that is a link to somewhere else would carry a
// download or a deletion out of the tree. So every path below a root is walked
// one folder at a time from the root's descriptor, each folder opened without
// following a link; a link on the way fails the operation. The root itself may
// be a link (the user chose it).
//
// Deletions move the file into the tree's trash folder:
//   <root>/.brimvale_thung_rac/<stamp>/<rel>
// and the trash never replaces what it holds: a second file of the same rel
// and stamp becomes "name (2).ext", then "name (3).ext", and so on. The program
// never empties the trash.
//
// Functions only; blocking; any thread, several at once on one tree (folder
// creation tolerates a folder made meanwhile).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

// True for a relative path a run may address below a root: pieces between
// single "/", none empty, ".", ".." or holding NUL, no leading or trailing "/".
bool rel_is_safe(std::string_view rel);

// The folder `dir_rel` below `root` ("" is the root), opened as a descriptor
// without following a link below the root; with `create`, missing folders are
// made. A link on the way fails "Không ghi được {path}: đường dẫn đi qua liên
// kết tượng trưng" (Fatal: retrying cannot help); other failures carry the system's text.
Result<UniqueFd> open_below(const std::filesystem::path& root, std::string_view dir_rel, bool create);

// Moves <root>/<rel> into <root>/.brimvale_thung_rac/<stamp>/<rel>, numbering
// the name when the trash already holds one. A rename where possible, else a
// copy (time and mode kept) and the source removed. Errors are the failed
// step's system text; when the copy worked but the removal did not, the copy
// stays in the trash and the source in place.
Result<void> move_to_trash(const std::filesystem::path& root, std::string_view rel, std::string_view stamp);

// Puts the finished file `staged` (a name in the same folder as `rel`, open
// as `dir`; O_PATH will do) in place of <root>/<rel>; whatever file was there
// first goes to the trash under `stamp`. A folder at `rel` is not touched (the
// rename then fails). A name nothing holds yet costs the one rename.
Result<void> put_in_place_at(const std::filesystem::path& root, int dir, std::string_view rel,
                             std::string_view staged, std::string_view stamp);

// The failure of a write whose way goes through a symbolic link at `at`
// (Fatal: retrying cannot help).
Error through_link_error(const std::filesystem::path& at);

// Which file system object a folder is, to notice a root that was swapped
// (an unmounted NAS leaves its empty mount-point folder behind).
struct RootId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const RootId&) const = default;
};
Result<RootId> root_id(const std::filesystem::path& root);

// True when `dir` is a mount point: its file system differs from its
// parent's, or it is the file-system root.
bool is_mount_point(const std::filesystem::path& dir);

}  // namespace brimvale
