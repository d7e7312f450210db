// write_7z: packs a list of local files into one new non-solid 7z file, and
// the two blocking routines the jobs run it through.
//
// Entries go in the order given, named by `rel` with "\" turned into "/".
// Level 0 stores (COPY); any other level is LZMA2 with the xz preset
// min(level, 9). Blocking: meant for a thread of the blocking pool. Reads
// `cancel` before every entry and every 4 KiB read, and adds the bytes read to
// `done`. On failure the partial file stays; the caller owns its folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/scan_local.hpp"
#include "core/pack/out_file.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

Result<void> write_7z(const std::vector<LocalFile>& files, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel,
                      std::atomic<std::uint64_t>& done);

// The same onto a file the caller made (the part file of a download bundle);
// `out` names it in the texts.
Result<void> write_7z(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel, std::atomic<std::uint64_t>& done);

// The upload pack step: runs write_7z on the blocking pool and waits for it;
// progress goes into the task's `done` counter.
Result<void> pack_7z_blocking(const std::vector<LocalFile>& files, const std::string& out,
                              std::uint32_t level, const CancelToken& cancel,
                              std::atomic<std::uint64_t>& done);

// The download bundle: those bytes were counted while downloading, so the
// progress goes into a private counter that nothing reads.
Result<void> download_7z_blocking(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                                  std::uint32_t level, const CancelToken& cancel);

}  // namespace brimvale
