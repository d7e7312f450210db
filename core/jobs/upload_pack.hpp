// The upload's pack step: turns the listed files into the files actually sent.
//
//   run_pack_job     packing: every item into one ZIP or 7z archive (or the
//                    chosen paths into RAR volumes), the archive then cut
//                    into parts of `split_mb` MiB when it is larger;
//                    raw mode: each file sent as it is, except those larger
//                    than one part, which are copied into the temporary
//                    folder and cut there
//   pack_base_name   the archive's name before its extension
//   pack_part_size   `split_mb` in bytes
//
// Everything the step writes lies in the job's temporary folder `tmp` (made by
// the job, removed by the job on every exit); the chosen files are read, never
// changed, moved or deleted. Names the step gives inside one archive or inside
// `tmp` never meet (letter case aside): a later one gets " (2)" before its
// extension, with one log line "Trùng tên {old}: lưu thành {new}".
//
// Progress: `total` is the input's size; the ZIP and 7z writers add what they
// read, raw mode adds each file passed through and every byte cut into parts;
// an archive that is cut starts the bar again against its own size. `done` is
// 0 again when the step returns.
//
// Threads: runs on the job's thread; the writers, the RAR run, the copies and
// the cuts run one at a time on the blocking pool while it waits. Cancelling
// the task stops them ("Đã huỷ"); pausing does not hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/pack.hpp"
#include "core/lib/scan_local.hpp"
#include "core/lib/settings.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

// The text when packing to RAR and no console RAR program is found.
inline constexpr std::string_view kRarMissing =
    "Máy chưa cài WinRAR / rar. Cài WinRAR (Windows) hoặc rar (macOS: brew install rar), hoặc chọn ZIP / 7z.";

// `split_mb` MiB in bytes; 0 (never cut) for 0 and for a size that does not
// fit in 64 bits.
std::uint64_t pack_part_size(std::uint64_t split_mb);

// The archive's base name: the trimmed `name` when it is not blank (cleaned by
// sanitize_name); else, for exactly one chosen path, its last name without
// the extension (cleaned; "Brimvale" when the path has no last name or it is
// not valid UTF-8); else "Brimvale-" and the local time `now` as
// "%Y%m%d-%H%M".
std::string pack_base_name(const Pack& pack, const std::vector<std::string>& paths, Clock::WallTime now);

// The step. `items` are the listed files, `paths` the chosen ones (RAR walks
// those itself), `cfg` gives `rar_path`. Returns one LocalFile per output
// file: its path, its own file name as `rel` ("tep" when that is not valid
// UTF-8), its size, and the packing time as `mtime`.
Result<std::vector<LocalFile>> run_pack_job(const std::shared_ptr<Task>& task, const Settings& cfg,
                                            const std::vector<LocalFile>& items,
                                            const std::vector<std::string>& paths, const Pack& pack,
                                            const std::filesystem::path& tmp);

}  // namespace brimvale
