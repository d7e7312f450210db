// Putting outside values into Google addresses.
//
// Query values are percent-encoded byte by byte, keeping only the ASCII
// letters, the digits and "-", ".", "_", "~". A value placed in the path
// (a Drive item id, a permission id) is one path segment: the same encoding,
// and "." is written as "%2E" too, so no value can become "..", "/", "?" or
// "#" on the wire and reach another resource. Drive's own ids are made of
// letters, digits, "-" and "_" and travel unchanged. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

// A query value: "folder,name" -> "folder%2Cname", a blank -> "%20".
std::string percent_encode(std::string_view value);

// One path segment: like percent_encode, and "." -> "%2E".
std::string path_segment(std::string_view value);

}  // namespace brimvale
