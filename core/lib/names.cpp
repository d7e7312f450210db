#include "core/lib/names.hpp"

#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/os/dirs.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// The characters of `s`; each ill-formed sequence becomes one U+FFFD.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = decode_utf8_at(s, pos);
    out.push_back(c.cp);
    pos += c.len;
  }
  return out;
}

bool is_reserved_in_names(char32_t c) {
  switch (c) {
    case U'\\': case U'/': case U':': case U'*': case U'?':
    case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

constexpr std::size_t max_name_chars = 180;
constexpr std::size_t max_name_bytes = 255;

}  // namespace

std::string sanitize_name(std::string_view name) {
  std::vector<char32_t> cs = decode(name);
  for (char32_t& c : cs) {
    if (is_reserved_in_names(c)) c = U'_';
  }
  std::size_t begin = 0;
  std::size_t end = cs.size();
  while (begin < end && is_white_space(cs[begin])) ++begin;
  while (end > begin && is_white_space(cs[end - 1])) --end;
  // Dots uncovered here are removed; blanks uncovered by them stay.
  while (end > begin && cs[end - 1] == U'.') --end;
  if (begin == end) return "tep";
  if (end - begin > max_name_chars) end = begin + max_name_chars;
  // Linux refuses names longer than 255 bytes: cut further, whole characters only.
  std::size_t bytes = 0;
  for (std::size_t k = begin; k < end; ++k) bytes += utf8_length(cs[k]);
  while (bytes > max_name_bytes) bytes -= utf8_length(cs[--end]);
  std::string out;
  out.reserve(bytes);
  for (std::size_t k = begin; k < end; ++k) append_utf8(out, cs[k]);
  return out;
}

std::string archive_entry_name(std::string_view rel) {
  std::string out(rel);
  for (char& c : out) {
    if (c == '\\') c = '_';
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  return std::string(utf8_prefix(text, n));
}

bool is_path_segment(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::pair<std::string_view, std::string_view> rel_dir_and_name(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

std::string_view rel_file_name(std::string_view rel) { return rel_dir_and_name(rel).second; }

std::string local_time_text(std::chrono::system_clock::time_point at, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (x >= 1024.0 && unit + 1 < std::size(units)) {
    x /= 1024.0;
    ++unit;
  }
  // fmt rounds the exact binary value to nearest, ties to even, and writes a
  // point whatever the process locale is (GTK sets the user's at start-up,
  // and printf would then write "1,5").
  return fmt::format("{:.1f} {}", x, units[unit]);
}

std::filesystem::path temp_root_path(std::string_view temp_dir, const std::filesystem::path& system_temp) {
  std::string_view trimmed = trim_white_space(temp_dir);
  std::filesystem::path base = trimmed.empty() ? system_temp : std::filesystem::path(std::string(trimmed));
  return base / "brimvale";
}

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec || p.empty()) return "/tmp";
  return p;
}

Result<std::filesystem::path> temp_root(std::string_view temp_dir, const std::filesystem::path& system_temp) {
  auto root = temp_root_path(temp_dir, system_temp);
  if (auto ok = make_private_dir(root); !ok) return Unexpected(ok.error());
  return root;
}

}  // namespace brimvale
