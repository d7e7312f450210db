#include "core/lib/unique_names.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brimvale {

namespace {

// An extension longer than this is treated as part of the name when cutting.
constexpr std::size_t kMaxKeptExtension = 16;

// Where the extension's dot is, or npos.
std::size_t extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// The longest prefix of `s` of at most `n` bytes that ends on a character.
std::string_view cut_bytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string key_of(std::string_view rel) { return to_lower_unicode(rel); }

}  // namespace

std::string fit_name_bytes(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const std::size_t dot = extension_dot(name);
  if (dot != std::string_view::npos && name.size() - dot <= kMaxKeptExtension) {
    const std::string_view ext = name.substr(dot);
    return std::string(cut_bytes(name.substr(0, dot), max_bytes - ext.size())) + std::string(ext);
  }
  return std::string(cut_bytes(name, max_bytes));
}

std::string fit_rel_path(std::string_view rel) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = rel.substr(start, last ? std::string_view::npos : slash - start);
    out += fit_name_bytes(part, last ? kMaxFileNameBytes : kMaxFolderNameBytes);
    if (last) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string numbered_name(std::string_view name, unsigned n) {
  const std::string suffix = fmt::format(" ({})", n);
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // The number must survive the length limit, so the stem gives way.
  const std::size_t room = kMaxFileNameBytes > suffix.size() + ext.size()
                               ? kMaxFileNameBytes - suffix.size() - ext.size()
                               : 0;
  return std::string(cut_bytes(stem, room)) + suffix + std::string(ext);
}

void UniqueNames::reserve(std::string_view rel) { files_.insert(key_of(rel)); }

bool UniqueNames::free(const std::string& key) const {
  return !files_.contains(key) && !folders_.contains(key);
}

std::string UniqueNames::claim(std::string_view rel) {
  std::string chosen(rel);
  if (!free(key_of(chosen))) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    for (unsigned n = 2;; ++n) {
      chosen = std::string(dir) + numbered_name(name, n);
      if (free(key_of(chosen))) break;
    }
  }
  files_.insert(key_of(chosen));
  for (std::size_t slash = chosen.find('/'); slash != std::string::npos; slash = chosen.find('/', slash + 1)) {
    folders_.insert(key_of(std::string_view(chosen).substr(0, slash)));
  }
  return chosen;
}

}  // namespace brimvale
