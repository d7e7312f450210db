// The messages a transfer gives for a local file it could not read or write:
// "Không đọc được {path}: {system text}" and "Không ghi được {path}: {system
// text}", plain errors whose cause is the system's text, and the refusal of a
// link on the way.
//
// Functions only; any thread.
#pragma once

#include <filesystem>

#include "platform/error.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

Error write_error(const std::filesystem::path& path, int errno_value);
Error read_error(const std::filesystem::path& path, int errno_value);

// "Không ghi được {target}: {link} là liên kết": a write refused because
// `link`, on the way to `target` or at its name, is a symbolic link.
Error nas_link_error(const std::filesystem::path& target, const std::filesystem::path& link);

// The text of a failed publish of `shown` by the part-file writer: a link
// named as such (nas_link_error), else the system's text.
Error publish_error(const PartFile::Fault& f, const std::filesystem::path& shown);

}  // namespace brimvale
