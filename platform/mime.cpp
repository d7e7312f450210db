/*
 * Looks up MIME types in a constant table included at build time. A compile-time check requires
 * the table to be strictly sorted by extension, which lets lookup be a binary search.
 * `mime_for_file_name` takes the extension, checks it is UTF-8 and looks it up, falling back to
 * octet-stream.
 */
#include "platform/mime.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/text.hpp"

namespace brimvale {

namespace {

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr MimeEntry kTable[] = {
#include "platform/mime_table.inc"
};

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < std::size(kTable); ++i) {
    if (!(kTable[i - 1].ext < kTable[i].ext)) return false;
  }
  return true;
}
// Strictly increasing also rules out an extension listed twice; either fault stops the build.
static_assert(sorted_and_unique(), "mime_table.inc must be sorted by extension, each once");

}  // namespace

std::optional<std::string_view> mime_for_extension(std::string_view ext) {
  // Extensions in the table are ASCII; a longer key cannot match any of them.
  std::array<char, 64> buf;
  if (ext.empty() || ext.size() > buf.size()) return std::nullopt;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    // Only ASCII letters are folded, into a stack buffer: "TXT" looks up "txt", and other bytes
    // stay as they are.
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(buf.data(), ext.size());
  const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), key,
                                   [](const MimeEntry& e, std::string_view k) { return e.ext < k; });
  if (it == std::end(kTable) || it->ext != key) return std::nullopt;
  return it->type;
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // ".bashrc" (dot first) and "a." (nothing after) give none; "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string mime_for_file_name(std::string_view file_name) {
  const auto ext = file_extension(file_name);
  if (ext && valid_utf8(*ext)) {
    if (auto type = mime_for_extension(*ext)) return std::string(*type);
  }
  return std::string(kOctetStream);
}

}  // namespace brimvale
