// Local names a job writes: cut to what the file system takes, and unique.
//
// A job that writes many files below one folder (downloads, NAS uploads) or
// into one archive must never give two of them one name: two workers would
// write the same part file, one file would silently replace the other, and an
// archive would refuse the second entry. Folders on a NAS or on media used by
// Windows ignore letter case, and archives are unpacked there, so names are
// compared by their Unicode lower case. A later duplicate gets " (2)", " (3)",
// ... before its extension.
//
// Not thread-safe: one job fills one UniqueNames before its workers start.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace brimvale {

// Linux keeps at most 255 bytes per name; a file being written also carries
// ".part" or "..part", so file names keep room for that.
inline constexpr std::size_t kMaxFolderNameBytes = 255;
inline constexpr std::size_t kMaxFileNameBytes = 255 - 6;

// `name` cut to at most `max_bytes` bytes at a character boundary, keeping its
// extension (the text after the last dot that is not the first character,
// when it is short enough to keep).
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes);

// `rel` ("a/b/c.txt") with every folder name and the file name fitted.
std::string fit_rel_path(std::string_view rel);

// `name` with " (n)" before its extension: "x.pdf" -> "x (2).pdf".
std::string numbered_name(std::string_view name, unsigned n);

class UniqueNames {
 public:
  // Marks a relative path as taken (the job's own archive, say).
  void reserve(std::string_view rel);
  // `rel` when neither a file nor a folder of the job already has that name
  // (letter case aside), else the first free numbered form of its last
  // component; the result is taken from now on, and its folders too.
  std::string claim(std::string_view rel);

 private:
  bool free(const std::string& key) const;
  std::set<std::string> files_;
  std::set<std::string> folders_;
};

}  // namespace brimvale
