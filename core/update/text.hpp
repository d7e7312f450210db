// Small text helpers of the self-update code.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

// `text` without Unicode white space (tab, line feed, vertical tab, form feed,
// carriage return, blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) at either end. `text` must be UTF-8.
std::string_view trim_white_space(std::string_view text);

// Unicode lower case (root locale, no language rules) of a UTF-8 text.
std::string to_lower_unicode(std::string_view text);

}  // namespace brimvale
