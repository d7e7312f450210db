// The program's own folders: private folders below a shared one, and the
// per-user data folder.
//
// A folder that another user owns or may write could hold files planted there
// (a cfg.json pointing the session at a server of theirs, a link in place of a
// temporary file): such a folder is refused, never used. Messages name the
// folder: "Thư mục {kind} {dir} không an toàn: {why}".
//
// Functions only; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

// Makes `dir` (parents as needed) with mode 0700, or accepts an existing one
// only when it is a real directory owned by this user and not writable by
// group or others. For folders below a folder shared between users. `kind`
// names the folder in the messages ("Thư mục {kind} {dir} không an toàn: …");
// the cause text of a failure is the system's text alone ("Permission denied
// (os error 13)" for a folder of another user or one others may write,
// "Not a directory (os error 20)" for a link or a file).
Result<void> make_private_dir(const std::filesystem::path& dir, std::string_view kind = "tạm");
// The same rule for a folder that exists: fails with ENOENT's text when it does not.
Result<void> check_private_dir(const std::filesystem::path& dir, std::string_view kind);

// Environment lookup; null when the variable is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the data folder is and what it sits in.
struct DataDirChoice {
  std::filesystem::path path;
  // Below the temporary folder every user shares (no per-user folder could be named).
  bool under_shared_temp = false;
};

// The data folder: $XDG_DATA_HOME (when absolute), else $HOME/.local/share
// (when absolute), joined with `app_id`; when neither can be named, the
// temporary folder ($TMPDIR when set, else /tmp) joined with `temp_name`.
DataDirChoice choose_data_dir(const EnvLookup& getenv, std::string_view app_id, std::string_view temp_name);

// The chosen data folder, made when missing ("Thư mục dữ liệu …" in the
// messages). Under the shared temporary folder it must be made or be private
// (make_private_dir). Elsewhere, in the user's own place, its parents are
// made and the folder with mode 0700; one that exists must be the user's: a
// link to a folder of the user's is used, a folder (or link target) of
// another user stops start-up, and one that others may write is made private
// again (0700, and the same for the entries in it that others may write),
// `say` telling so; an entry in it that another user owns stops start-up (it
// could have been planted). One that cannot be made (or looked at) holds
// nothing planted and is given as it is: the run goes on and its saves fail.
Result<std::filesystem::path> open_data_dir(const EnvLookup& getenv, std::string_view app_id,
                                            std::string_view temp_name,
                                            const std::function<void(const std::string&)>& say = {});

}  // namespace brimvale
