// The two messages a transfer gives for a local file it could not read or
// write: "Không đọc được {path}: {system text}" and "Không ghi được {path}:
// {system text}", plain errors whose cause is the system's text.
//
// Functions only; any thread.
#pragma once

#include <filesystem>

#include "platform/error.hpp"

namespace brimvale {

Error write_error(const std::filesystem::path& path, int errno_value);
Error read_error(const std::filesystem::path& path, int errno_value);

}  // namespace brimvale
