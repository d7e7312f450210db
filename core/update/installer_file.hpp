// The files of a self-update: the private update folder under the shared
// temporary folder, the installer's SHA-256 digest and the hand-over script.
//
// The update folder is shared-temp-folder territory, so it is used only when
// it is a real directory (not a link) owned by this user and writable by no
// one else; otherwise another local user could swap the verified installer.
//
// Functions only; any thread. Errors carry the system's text alone
// ("No such file or directory (os error 2)").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

// `temp_dir` joined with "brimvale-update" (nothing is created).
std::filesystem::path update_dir_path(const std::filesystem::path& temp_dir);

// make_private_dir's folder: creates `dir` (its parents as needed, `dir`
// itself with mode 0700; an existing one is fine) and checks that it is a
// directory of this user that neither group nor others may write. Fails with
// the system's text alone, as the update shows every failure of its own.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The hand-over script update.cmd: waits until process `pid` has gone, runs the
// installer silently, then starts the program again (or, when the silent run
// failed, the installer normally). Five lines, each ending in CR LF.
std::string update_script(std::uint64_t pid, std::string_view installer, std::string_view exe);

// The installer's part file `part_name` in the open private update folder
// `dir`, created exclusively with mode 0600 through the part-file writer. A
// regular file an earlier attempt left at that name is removed first (no one
// else may write in the folder, so it can only be ours), which is how the next
// attempt starts over; a link there is refused and left.
Result<PartFile> create_installer_part(int dir, const std::string& part_name);

// SHA-256 of the bytes of the file `name` in the open folder `dir` (a link
// there is not followed) as 64 lower-case hexadecimal digits, read through one
// 64 KiB buffer. Blocks; run it off the event loop.
Result<std::string> hash_installer_at(int dir, const std::string& name);

// Writes `text` to `file` through a part file and publishes it, on disk,
// replacing an older file (a link at either name is refused, not followed).
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view text);

}  // namespace brimvale
