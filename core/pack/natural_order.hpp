// The natural order of local file entries: files directly in the chosen root
// first, then by folder, then by name, each compared in natural order (digit
// runs by numeric value, letters after full Unicode lower-casing), and the raw
// bytes last so that only identical paths compare equal.
//
// Used by the Photos uploads to send files in a stable, human order; the
// archive writers keep the order they are given. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/lib/scan_local.hpp"

namespace brimvale {

// Stable sort of records by `rel` in entry order; each path is lower-cased
// once, not once per comparison.
void sort_entries(std::vector<LocalFile>& files);

}  // namespace brimvale
