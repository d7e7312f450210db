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
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brimvale {

// Linux keeps at most 255 bytes per name. A file is written under its final
// name plus ".part" or "..part" first, so a final file name keeps room for
// that; a folder takes the whole 255.
inline constexpr std::size_t kMaxFolderNameBytes = 255;
inline constexpr std::size_t kMaxFinalNameBytes = 255 - 6;

// `name` cut to at most `max_bytes` bytes at a character boundary, keeping its
// extension (the text after the last dot that is not the first character,
// when it is short enough to keep).
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes);

// `rel` ("a/b/c.txt") with every folder name and the file name fitted.
std::string fit_rel_path(std::string_view rel);

// `name` with " (n)" before its extension: "x.pdf" -> "x (2).pdf".
std::string numbered_name(std::string_view name, unsigned n);

// The pieces of a relative path: "a/b/c.txt" gives "a", "b", "c.txt"; ""
// gives none. Empty pieces ("a//b", "a/") are kept as they are, for callers
// that refuse them.
std::vector<std::string_view> rel_pieces(std::string_view rel);

class UniqueNames {
 public:
  // The part name a writer uses for a file name ("x.pdf" -> "x.pdf.part").
  using PartNameOf = std::string (*)(std::string_view name);

  // With `part_name_of`, part_taken() tells the files whose part name is
  // another file's name in the job: each keeps its own name, and only its
  // part takes the writer's hidden form. Names of that hidden form are never
  // claimed as they are.
  explicit UniqueNames(PartNameOf part_name_of = nullptr) : part_name_of_(part_name_of) {}

  // Marks a relative path as taken (the job's own archive, say), with its
  // part name: the archive is made under that name, so no file of the job
  // takes it.
  void reserve(std::string_view rel);
  // True when the part name of the claimed `rel` is the name of a file the
  // job claimed (before or after it, letter case aside): its writer must use
  // the hidden part form, or the two files would meet in one name. Asked
  // once every file is claimed.
  bool part_taken(std::string_view rel) const;
  // `rel` when neither a file nor a folder of the job already has that name
  // (letter case aside), else the first free numbered form of its last
  // component; the result is taken from now on, and its folders too. A
  // folder on the way that is already a file of the job is numbered the same
  // way ("a/b.txt" after a file "a" gives "a (2)/b.txt"), and every later
  // path through that folder goes to the same numbered folder.
  std::string claim(std::string_view rel);

 private:
  // Whether `rel` may be claimed; `key` is left its key.
  bool free_file(const std::string& rel, std::string& key) const;
  bool free_folder(const std::string& key) const;
  void take_file(const std::string& rel);

  PartNameOf part_name_of_ = nullptr;
  std::unordered_set<std::string> files_;    // keys of files and of their part files
  std::unordered_set<std::string> folders_;  // keys of folders
  std::unordered_map<std::string, std::string> moved_folders_;  // key of a wanted folder path -> the path given instead
};

}  // namespace brimvale
