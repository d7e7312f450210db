/*
 * Fits relative paths to Linux name limits and hands out names that are unique within a job when
 * compared by Unicode lower case. Shortening cuts at UTF-8 boundaries and keeps a short extension.
 * Numbering inserts " (n)" before the extension. UniqueNames keeps three tables: keys of files and
 * reserved part files, keys of folders, and each renamed folder path with the path given instead.
 * claim resolves the folders of a path first, then the file, trying n = 2, 3, ... until a key is
 * free.
 */
#include "core/lib/unique_names.hpp"

#include <fmt/format.h>

#include "platform/os/part_file.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// An extension longer than this is treated as part of the name when cutting.
constexpr std::size_t kMaxKeptExtension = 16;

// Where the extension's dot is, or npos.
std::size_t extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 starts a hidden name and is not an extension. ".bashrc" has none;
  // "a.tar.gz" gives the dot before "gz".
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
  // The extension is kept only when it is at most 16 bytes, dot included; the stem then gets the
  // remaining bytes. With a limit of 249, "….pdf" keeps a 245-byte stem plus ".pdf".
  if (dot != std::string_view::npos && name.size() - dot <= kMaxKeptExtension) {
    const std::string_view ext = name.substr(dot);
    return std::string(cut_bytes(name.substr(0, dot), max_bytes - ext.size())) + std::string(ext);
  }
  return std::string(cut_bytes(name, max_bytes));
}

std::string fit_rel_path(std::string_view rel) {
  std::string out;
  const std::vector<std::string_view> pieces = rel_pieces(rel);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    out += fit_name_bytes(pieces[i], last ? kMaxFinalNameBytes : kMaxFolderNameBytes);
    if (!last) out += '/';
  }
  return out;
}

std::vector<std::string_view> rel_pieces(std::string_view rel) {
  std::vector<std::string_view> out;
  if (rel.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(rel.substr(start));
      return out;
    }
    out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string numbered_name(std::string_view name, unsigned n) {
  const std::string suffix = fmt::format(" ({})", n);
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // The number must survive the length limit, so the stem gives way.
  const std::size_t room = kMaxFinalNameBytes > suffix.size() + ext.size()
                               ? kMaxFinalNameBytes - suffix.size() - ext.size()
                               : 0;
  return std::string(cut_bytes(stem, room)) + suffix + std::string(ext);
}

// The part file's path of `rel` (same folder), or "" without a part rule.
static std::string part_rel(UniqueNames::PartNameOf part_name_of, const std::string& rel) {
  // Without a part rule the result is empty, and both callers treat empty as no part file.
  if (part_name_of == nullptr) return {};
  const std::size_t slash = rel.rfind('/');
  const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
  return rel.substr(0, at) + part_name_of(std::string_view(rel).substr(at));
}

void UniqueNames::reserve(std::string_view rel) {
  const std::string name(rel);
  take_file(name);
  if (const std::string part = part_rel(part_name_of_, name); !part.empty()) files_.insert(key_of(part));
}

bool UniqueNames::part_taken(std::string_view rel) const {
  const std::string part = part_rel(part_name_of_, std::string(rel));
  return !part.empty() && files_.contains(key_of(part));
}

void UniqueNames::take_file(const std::string& rel) { files_.insert(key_of(rel)); }

// Only a file blocks a folder name. A folder key already in folders_ is the same folder reached
// again, so the folder is shared.
bool UniqueNames::free_folder(const std::string& key) const { return !files_.contains(key); }

bool UniqueNames::free_file(const std::string& rel, std::string& key) const {
  const std::size_t slash = rel.rfind('/');
  // A name already in the writer's hidden part form is never free, so claim always numbers it.
  if (is_hidden_part_name(std::string_view(rel).substr(slash == std::string::npos ? 0 : slash + 1))) return false;
  key = key_of(rel);
  // A file may not take a key held by any earlier file, reserved part file or folder.
  return !files_.contains(key) && !folders_.contains(key);
}

std::string UniqueNames::claim(std::string_view rel) {
  const std::vector<std::string_view> pieces = rel_pieces(rel);
  if (pieces.empty()) return {};
  // The folders on the way, each moved aside when a file has its name.
  std::string dir;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string wanted = dir + std::string(pieces[i]);
    const std::string wanted_key = key_of(wanted);
    if (auto moved = moved_folders_.find(wanted_key); moved != moved_folders_.end()) {
      dir = moved->second + "/";
      continue;
    }
    std::string chosen = wanted;
    std::string chosen_key = wanted_key;
    // Each numbered folder is recorded against the wanted path, so every later path through that
    // folder follows the rename.
    for (unsigned n = 2; !free_folder(chosen_key); ++n) {
      chosen = dir + numbered_name(pieces[i], n);
      chosen_key = key_of(chosen);
    }
    if (chosen != wanted) moved_folders_.emplace(wanted_key, chosen);
    folders_.insert(std::move(chosen_key));
    dir = chosen + "/";
  }
  const std::string_view name = pieces.back();
  std::string chosen = dir + std::string(name);
  std::string key;
  // If "x.pdf" is taken this tries "x (2).pdf", then "x (3).pdf", stopping at the first free key.
  // key already holds that name's key for the insert.
  for (unsigned n = 2; !free_file(chosen, key); ++n) chosen = dir + numbered_name(name, n);
  files_.insert(std::move(key));
  return chosen;
}

}  // namespace brimvale
