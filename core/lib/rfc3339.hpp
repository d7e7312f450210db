// Reading RFC 3339 time stamps, as Drive writes `modifiedTime`.
//
// "2023-05-01T10:20:30.123Z": a date, "T" (or "t" or a blank), a time with an
// optional fraction, then "Z" (or "z") or an offset "+07:00" / "-03:30". Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimvale {

// Whole seconds since 1970-01-01 UTC (the fraction dropped), or nothing when
// the text is not such a time stamp (fields out of range included).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The same, 0 when the text cannot be read.
std::int64_t rfc3339_seconds_or_zero(std::string_view text);

}  // namespace brimvale
