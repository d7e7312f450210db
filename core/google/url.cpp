/*
 * Percent-encodes values for Google addresses through one shared encoder: query values keep ".",
 * path segments escape it, and every other byte outside the unreserved set becomes "%XX".
 */
#include "core/google/url.hpp"

namespace brimvale {

namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string encode(std::string_view value, bool keep_dot) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (is_alnum(c) || c == '-' || c == '_' || c == '~' || (keep_dot && c == '.')) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      // Uppercase hex from the high then the low four bits: "," (0x2C) gives "%2C".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view value) { return encode(value, true); }

std::string path_segment(std::string_view value) { return encode(value, false); }

}  // namespace brimvale
