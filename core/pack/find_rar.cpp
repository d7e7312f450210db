#include "core/pack/find_rar.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

namespace brimvale {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of a well-formed 1-3 byte sequence at `p` (every white-space
// character is at most 3 bytes long), with its length; else 0 length.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || i + len > s.size()) return len = 0, 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : (b & 0x0F);
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<std::uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) return len = 0, 0;
    c = (c << 6) | (t & 0x3F);
  }
  return c;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_white_space(decode(s, 0, len)) && len > 0) s.remove_prefix(len);
  for (bool more = true; more && !s.empty();) {
    more = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (is_white_space(decode(s, s.size() - n, len)) && len == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return s;
}

bool is_regular_file(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> find_rar_in(std::string_view rar_path,
                                                 const std::optional<std::string>& path_env,
                                                 std::span<const std::string_view> install_places) {
  std::string_view setting = trim(rar_path);
  if (!setting.empty() && is_regular_file(std::string(setting))) return std::string(setting);
  for (std::string_view place : install_places) {
    if (is_regular_file(std::string(place))) return std::string(place);
  }
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current folder; a program there is not
    // something the user installed, so it is not offered.
    if (!dir.empty()) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += "rar";
      if (is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_rar(std::string_view rar_path) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> path_env;
  if (path != nullptr) path_env = path;
  return find_rar_in(rar_path, path_env, rar_install_places);
}

}  // namespace brimvale
