// Revealing a local item for `reveal`: a folder opens in the file manager, a
// file is shown selected in its folder. The item itself is never opened or run
// (a file could be a program or a launcher).
//
// Any thread; the host decides where the file manager is reached from.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/host.hpp"

namespace brimvale {

// Fails with "cannot make an empty path absolute" for an empty path, the text of
// `check_page_path` for a relative one or one holding NUL, "path doesn't
// exist" when nothing is there, or the host's text when a folder
// cannot be opened. Whether the file manager managed to select a file is not
// reported (the host falls back to showing its folder).
Result<void> reveal_path(Host& host, const std::string& path);

}  // namespace brimvale
