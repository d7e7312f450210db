// MIME types by file-name extension, from a table compiled into the program.
//
// The table was generated once from Debian's media-types list
// (scripts/gen-mime-table.sh writes platform/mime_table.inc) and is checked in,
// so a file gets the same type on every machine whatever MIME data it has
// installed. Pure functions over constant data; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type the table gives for `ext` (without its dot), letter case ignored;
// nullopt when the table does not know it.
std::optional<std::string_view> mime_for_extension(std::string_view ext);

// The extension of a file name: the text after its last ".", unless that "."
// is the name's first character (".bashrc", "..") or nothing follows it.
std::optional<std::string_view> file_extension(std::string_view file_name);

// The type of a file by its name (the last path component): the table's type
// for its extension when there is one, it is valid UTF-8 and the table knows
// it; "application/octet-stream" in every other case.
std::string mime_for_file_name(std::string_view file_name);

}  // namespace brimvale
