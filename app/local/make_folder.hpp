// Folder creation for `local_mkdir`: a new folder inside the folder the user
// is browsing, named by the user and cleaned like every other name.
//
// Any thread; it touches only the file system.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace brimvale {

// Trims `name`; fails with "Hãy nhập tên thư mục" when nothing is left (before
// touching the disk), then with the text of `check_page_path` when `parent` is
// not absolute (the empty one included) or holds NUL. Cleans the name with
// sanitize_name, joins it to `parent` as given ("/" between them unless
// `parent` already ends with "/"), creates the folder and any missing
// parents, and answers the joined path. A folder already there counts as made.
// Fails with the system's text, "{} (os error {})".
Result<std::string> make_local_folder(const std::string& parent, const std::string& name);

}  // namespace brimvale
