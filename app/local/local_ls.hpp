// The folder listing behind `local_ls`: one folder's visible entries, folders
// first, then by name, for the page's folder browser.
//
// A name starting with "." is hidden. An entry is a folder only when it is a
// real directory: a link to a folder lists as a plain entry. Names that are not
// UTF-8 are shown with U+FFFD. The order compares full Unicode lower case (no
// language rules) by code point, stably, so names that differ only in case keep
// the order the file system gave them.
//
// Pure functions over the file system; any thread (the command runs the listing
// on the blocking pool).
#pragma once

#include <cstdint>
#include <string>
#include <vector>


#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

// One listed entry.
struct LocalEntry {
  // The entry's name as text.
  std::string name;
  // The listed folder's path as given, joined with the name ("/" between
  // them unless the folder path already ends with one).
  std::string path;
  // A directory that is not a symbolic link.
  bool dir = false;
  // The size the file system reports for the entry itself (links not followed).
  std::uint64_t size = 0;
};

// The reply form: every field, keys in this order.
inline auto json_record(json::Tag<LocalEntry>) {
  return json::record<LocalEntry>("LocalEntry",
                                  json::required("name", &LocalEntry::name),
                                  json::required("path", &LocalEntry::path),
                                  json::required("dir", &LocalEntry::dir),
                                  json::required("size", &LocalEntry::size));
}

// Lists `path` exactly as given. Fails with "Không mở được {path}: {system text}"
// when the folder cannot be opened (missing, a file, no access, empty path). An
// error part-way through ends the listing quietly with what was read.
Result<std::vector<LocalEntry>> read_local_dir(const std::string& path);

// Sorts as listed, stably: folders first, then by the lower-cased names
// (compared byte by byte, which for UTF-8 is code-point order), lower-casing
// each name once.
void sort_local_entries(std::vector<LocalEntry>& entries);

}  // namespace brimvale
