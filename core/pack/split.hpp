// split_file: cuts one local file into parts "<path>.001", "<path>.002", …
// of a fixed size next to it, then deletes it.
//
// A file not larger than one part (or a part size of 0) comes back untouched.
// Blocking: meant for a thread of the blocking pool. Reads `cancel` before
// every read of at most 1 MiB and adds the bytes copied to `progress`. On
// failure the input is kept and the parts written so far stay on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

struct SplitPart {
  // The part's path, or the input's when it was returned whole.
  std::string path;
  // True for a part made here; false for the untouched input.
  bool temp = false;
};

// "<path>.<n>" with n written in at least three digits.
std::string split_part_name(const std::string& path, std::uint64_t n);

Result<std::vector<SplitPart>> split_file(const std::string& path, std::uint64_t part_size,
                                          std::atomic<std::uint64_t>& progress,
                                          const CancelToken& cancel);

}  // namespace brimvale
