// write_7z: packs a list of local files into one new non-solid 7z file.
//
// Entries go in the order given, named by `rel` with "\" turned into "/".
// Level 0 stores (COPY); any other level is LZMA2 with the xz preset
// min(level, 9), each entry's dictionary sized to it (never above the
// preset's), compressed on up to `threads` threads of the writer's own
// (fewer where the encoders the largest entry needs would pass 1 GiB) and
// written in order. A
// file of more than max(32 MiB, twice the dictionary) is cut into blocks of
// that size, each compressed on its own, so the archive is the same whatever
// the thread count; smaller files are one stream each. A block that shows
// LZMA2 could gain nothing on it is written as its uncompressed chunks
// without running the encoder (lzma2_stored.hpp). Blocking: meant for a
// thread of the blocking pool. Reads `cancel` before every entry and every
// 4 KiB read, and adds an entry's bytes to `done` as they are written. On
// failure the partial file stays; the caller owns its folder.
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
                      std::atomic<std::uint64_t>& done, unsigned threads = 1);

// Where an entry's times come from: the file system's (statx) times of the
// source, or the listing's `mtime` alone (a download bundle's: the Drive
// time, none when 0; the temporary file's own times are those of the download).
enum class SevenZEntryTimes { from_files, from_listing };

// The same onto a file the caller made (the part file of a download bundle);
// `out` names it in the texts.
Result<void> write_7z(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel, std::atomic<std::uint64_t>& done,
                      unsigned threads = 1, SevenZEntryTimes times = SevenZEntryTimes::from_files);

}  // namespace brimvale
