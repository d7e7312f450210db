// Version numbers of the self-update check.
//
// A version number is a list of unsigned 64-bit components read leniently from
// a text ("v1.2.0", "1.3.0-rc1", "1..3"): reading never fails, a piece it
// cannot read counts as 0. Two numbers compare component by component with
// missing components taken as 0, so "1.2" equals "1.2.0".
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brimvale {

using VersionNumber = std::vector<std::uint64_t>;

// Trims white space, drops every leading lower-case "v", cuts at the first "-"
// or "+", splits at every "." (empty pieces kept) and reads each piece as a
// decimal number (0 when empty, not all digits or too large).
VersionNumber parse_version(std::string_view text);

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`.
int compare_versions(const VersionNumber& a, const VersionNumber& b);

// True when the version text `offered` is later than `current`.
bool version_newer(std::string_view offered, std::string_view current);

}  // namespace brimvale
