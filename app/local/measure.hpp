// Measuring a selection for `measure`: how many files, how many bytes.
//
// A path that is a file (links followed) counts once, whatever its name; any
// other path is walked with `scan_local`, so junk names and the sync trash
// folder inside folders are left out. Nothing is de-duplicated and nothing
// fails: what cannot be read adds nothing, and so does a path that is not
// absolute or holds NUL (`check_page_path`).
//
// Any thread (the command runs it on the blocking pool; a big tree takes long).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimvale {

struct MeasureTotal {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

MeasureTotal measure_paths(const std::vector<std::string>& paths);

}  // namespace brimvale
