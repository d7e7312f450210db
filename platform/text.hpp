// The program's one UTF-8 decoder and the text helpers built on it.
//
// Linux hands the program bytes (file names, environment values, program
// output); the page and the JSON files need valid UTF-8. Every walk over
// UTF-8 in the program goes through `decode_utf8_at`, so all of them agree on
// what is well-formed: no overlong forms, no surrogates, nothing past
// U+10FFFF. Where a text is not well-formed, each maximal ill-formed
// subsequence counts as one U+FFFD (the usual replacement practice).
//
// Pure; any thread. `to_lower_unicode` uses ICU's root locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character: its scalar value and its byte length. An ill-formed
// sequence decodes as U+FFFD with `valid` false and `len` the length of the
// maximal ill-formed subsequence (at least 1).
struct Utf8Char {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// The character that starts at byte `pos` of `s` (pos < s.size()).
Utf8Char decode_utf8_at(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);
// Bytes of the UTF-8 form of `c` (1 to 4).
std::size_t utf8_length(char32_t c);

// True when `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);

// True when `s` holds an ASCII control character (U+0000..U+001F, U+007F), the
// tab included. Texts bound for one line of a protocol (tokens in headers) must not.
bool has_control_chars(std::string_view s);

// The first `n` characters of `text` (a whole ill-formed subsequence counts
// as one), or all of it. Never cuts inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t n);

// Unicode White_Space: tab to carriage return, blank, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without white space at either end. Only well-formed characters are
// white: an overlong form of a blank is not.
std::string_view trim_white_space(std::string_view text);

// Unicode lower case (root locale, no language rules); ill-formed sequences
// become U+FFFD.
std::string to_lower_unicode(std::string_view text);

}  // namespace brimvale
