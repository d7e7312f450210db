/*
 * Sorts local file records by a key built once per record: whether the path has no folder part (or
 * only a leading slash), then the lower-cased folder, then the lower-cased name, then the raw
 * bytes. Folder and name compare digit runs by numeric value and other code points by number.
 * sort_entries sorts indices against the keys and then moves the records into their new order.
 */
#include "core/pack/natural_order.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <compare>
#include <numeric>
#include <string_view>

namespace brimvale {

namespace {

// The text lower-cased by the full Unicode mapping (one character may become
// several), as code points. Invalid UTF-8 reads as U+FFFD.
std::u32string lower_code_points(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // This first call has no buffer and only measures the UTF-16 length; it sets an overflow error,
  // so err is reset before the real conversion.
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
                       nullptr, &err);
  std::u16string src(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(src.data()), len16, &len16, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  // Lower-casing can lengthen the text, so the buffer starts with some slack; on overflow ICU
  // returns the needed length, and the loop resizes and tries again.
  std::u16string low(src.size() + 8, u'\0');
  for (;;) {
    err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                             reinterpret_cast<const UChar*>(src.data()),
                             static_cast<int32_t>(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      low.resize(static_cast<std::size_t>(n));
      continue;
    }
    // Any other failure leaves the lower-cased text empty.
    low.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    break;
  }
  std::u32string out;
  out.reserve(low.size());
  for (int32_t i = 0; i < static_cast<int32_t>(low.size());) {
    UChar32 c;
    U16_NEXT(low.data(), i, static_cast<int32_t>(low.size()), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::strong_ordering natural_cmp_lowered(std::u32string_view a, std::u32string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      // Leading zeros are skipped, so "007" and "7" compare equal here, and only the raw-byte
      // tie-break tells them apart; "file9" against "file10" gives runs of length 1 and 2, so
      // "file9" comes first.
      std::size_t is = i, js = j;
      while (is < ie && a[is] == U'0') ++is;
      while (js < je && b[js] == U'0') ++js;
      // Longer run (without leading zeros) is the larger number; equal lengths
      // compare digit by digit. Never converted, so any length works.
      if (auto c = (ie - is) <=> (je - js); c != 0) return c;
      if (auto c = a.substr(is, ie - is).compare(b.substr(js, je - js)); c != 0) {
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      }
      i = ie;
      j = je;
    } else if (a[i] == b[j]) {
      ++i;
      ++j;
    } else {
      return static_cast<std::uint32_t>(a[i]) <=> static_cast<std::uint32_t>(b[j]);
    }
  }
  // When one side runs out, the shorter remainder comes first, so "a" precedes "a1".
  return (a.size() - i) <=> (b.size() - j);
}

struct Key {
  bool in_root;
  std::u32string dir;
  std::u32string name;
  std::string_view raw;
};

Key key_of(std::string_view rel) {
  auto slash = rel.rfind('/');
  // A path with no slash is a root entry with an empty folder; a slash at position 0 also counts
  // as root.
  if (slash == std::string_view::npos) return {true, {}, lower_code_points(rel), rel};
  return {slash == 0, lower_code_points(rel.substr(0, slash)),
          lower_code_points(rel.substr(slash + 1)), rel};
}

std::strong_ordering key_cmp(const Key& a, const Key& b) {
  if (a.in_root != b.in_root) return a.in_root ? std::strong_ordering::less : std::strong_ordering::greater;
  if (auto c = natural_cmp_lowered(a.dir, b.dir); c != 0) return c;
  if (auto c = natural_cmp_lowered(a.name, b.name); c != 0) return c;
  // std::string_view compares as unsigned bytes through char_traits<char>.
  int c = a.raw.compare(b.raw);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

void sort_entries(std::vector<LocalFile>& files) {
  if (files.size() < 2) return;
  std::vector<Key> keys;
  keys.reserve(files.size());
  for (const LocalFile& f : files) keys.push_back(key_of(f.rel));
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  // Because key_cmp returns equal only for identical raw paths, stable_sort keeps duplicate paths
  // in their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key_cmp(keys[x], keys[y]) < 0; });
  std::vector<LocalFile> sorted;
  sorted.reserve(files.size());
  for (std::size_t i : order) sorted.push_back(std::move(files[i]));
  files = std::move(sorted);
}

}  // namespace brimvale
