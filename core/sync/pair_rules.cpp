#include "core/sync/pair_rules.hpp"

#include <limits>
#include <system_error>
#include <vector>

#include "core/lib/unique_names.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// The pieces of a path without the empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (const std::string_view c : rel_pieces(path)) {
    if (!c.empty() && c != ".") out.push_back(c);
  }
  return out;
}

bool prefix_of(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.size() > b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Absolute paths keep their leading "/" as a component of its own so that a
// relative path never matches an absolute one.
std::vector<std::string_view> rooted_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  auto rest = components(path);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace

std::string normalize_mode(std::string_view mode) {
  if (mode == "up" || mode == "down" || mode == "two") return std::string(mode);
  return "two";
}

std::string_view mode_label(std::string_view mode) {
  if (mode == "up") return "Máy → nơi lưu";
  if (mode == "down") return "Nơi lưu → máy";
  return "Hai chiều";
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string default_pair_name(std::string_view local) {
  auto parts = components(local);
  if (parts.empty()) return "Đồng bộ";
  return std::string(parts.back());
}

bool paths_nested(std::string_view a, std::string_view b) {
  auto ca = rooted_components(a);
  auto cb = rooted_components(b);
  return prefix_of(ca, cb) || prefix_of(cb, ca);
}

bool folders_nested(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (paths_nested(a.native(), b.native())) return true;
  std::error_code ea, eb;
  auto ra = std::filesystem::weakly_canonical(a, ea);
  auto rb = std::filesystem::weakly_canonical(b, eb);
  if (ea || eb) return false;
  return paths_nested(ra.native(), rb.native());
}

bool pair_due(const Pair& p, std::int64_t now) {
  if (!p.on || p.every == 0) return false;
  std::int64_t since = 0;
  if (__builtin_sub_overflow(now, p.last, &since)) {
    since = p.last < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return since >= static_cast<std::int64_t>(p.every) * 60;
}

}  // namespace brimvale
