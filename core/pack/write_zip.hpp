// write_zip: packs a list of local files into one new ZIP file.
//
// Entries go in the order given, each named exactly by its `rel`, with the
// options of zip_entry_options. Blocking: meant for a thread of the blocking
// pool. With `threads` above one, Deflate entries of up to 16 MiB are
// compressed ahead on that many threads of the writer's own (at most two
// such entries a thread held at once) and written in order; the archive's
// bytes are the same whatever the thread count. Reads `cancel` before every
// entry and every 8 KiB read, and adds an entry's bytes to `done` as they are
// written (another thread may read both).
// On failure the partial file stays where it is; the caller owns its folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/scan_local.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

Result<void> write_zip(const std::vector<LocalFile>& files, const std::string& out,
                       std::uint32_t level, const CancelToken& cancel,
                       std::atomic<std::uint64_t>& done, unsigned threads = 1);

}  // namespace brimvale
