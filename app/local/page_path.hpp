// Paths that the page hands to the local-machine commands.
//
// A path is used only when it is absolute and holds no NUL byte: the system
// calls take C strings, so "/x\0/sub" would act on "/x" while the reply named
// the other path, and a relative path would act on whatever the program's
// current folder happens to be. Functions only; any thread.
#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

// Fails with "Đường dẫn có ký tự NUL" or "Đường dẫn không phải đường dẫn tuyệt
// đối: {path}" (the empty path included).
Result<void> check_page_path(std::string_view path);

}  // namespace brimvale
