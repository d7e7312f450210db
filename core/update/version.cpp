/*
 * Turns version texts into lists of numbers and orders them. `version_newer` parses both texts and
 * hands them to `compare_versions`, so a badly written version never causes an error and simply
 * reads as zeros.
 */
#include "core/update/version.hpp"

#include <algorithm>
#include <charconv>

#include "platform/text.hpp"

namespace brimvale {

namespace {

// Returns 0 for an empty piece, for any non-digit such as "rc1" or "+3", and for a value too large
// for 64 bits, where from_chars reports an error.
std::uint64_t read_piece(std::string_view piece) {
  if (piece.empty()) return 0;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

VersionNumber parse_version(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Cuts off pre-release and build tails, so "1.3.0-rc1" reads as {1,3,0} and compares equal to
  // "1.3.0".
  s = s.substr(0, s.find_first_of("-+"));
  VersionNumber out;
  // An empty text still yields one component, {0}, and "1..3" yields {1,0,3}.
  for (;;) {
    const std::size_t dot = s.find('.');
    out.push_back(read_piece(s.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

int compare_versions(const VersionNumber& a, const VersionNumber& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    // Example: comparing {1,2} with {1,2,1}, the third component is taken as 0 against 1, so the
    // result is -1.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool version_newer(std::string_view offered, std::string_view current) {
  return compare_versions(parse_version(offered), parse_version(current)) > 0;
}

}  // namespace brimvale
