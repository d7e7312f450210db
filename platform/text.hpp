// Small UTF-8 helpers shared by every layer.
//
// Linux hands the program bytes (file names, environment values, program
// output); the page and the JSON files need valid UTF-8. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);

// `s` decoded as UTF-8, each maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);

// True when `s` holds an ASCII control character (U+0000..U+001F, U+007F), the
// tab included. Texts bound for one line of a protocol (tokens in headers) must not.
bool has_control_chars(std::string_view s);

}  // namespace brimvale
