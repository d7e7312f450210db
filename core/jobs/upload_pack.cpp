/*
 * Turns the listed files into the files an upload actually sends. run_pack_job works out the part
 * size and the input total, then chooses raw_outputs or packed_outputs. Both return output paths:
 * archives and cut parts inside `tmp`, or in raw mode the original paths of small files.
 * run_pack_job then stats each output to build its LocalFile. A UniqueNames per step keeps the
 * names written into `tmp` or into one archive distinct and logs each rename. Copying, cutting,
 * archive writing and RAR all run through run_blocking, while progress moves through task->done
 * and task->total.
 */
#include "core/jobs/upload_pack.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/jobs/nas_copy.hpp"
#include "core/jobs/upload_list.hpp"
#include "core/lib/names.hpp"
#include "core/lib/unique_names.hpp"
#include "core/pack/find_rar.hpp"
#include "core/pack/run_rar.hpp"
#include "core/pack/split.hpp"
#include "core/pack/write_7z.hpp"
#include "core/pack/in_order.hpp"
#include "core/pack/write_zip.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

namespace fs = std::filesystem;

// Room a part number (".001") takes after an archive's or a copy's name.
constexpr std::size_t kSplitNumberBytes = 4;

// The stem of one file name: ".." stays, else the text before the last dot
// that is not the first character, else the whole name.
std::string_view file_stem(std::string_view name) {
  // ".bashrc" keeps its whole name because its only dot is at position 0.
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::int64_t unix_seconds(Clock::WallTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Names inside one archive or one folder: a repeat gets a number, logged.
std::string claim_logged(UniqueNames& names, const std::string& wanted, Task& task) {
  std::string got = names.claim(wanted);
  if (got != wanted) push_log(task, fmt::format("Trùng tên {}: lưu thành {}", wanted, got));
  return got;
}

Result<std::uint64_t> file_length(const std::string& path) {
  struct stat st {};
  // errno is read right after the failed stat, before another call can change it.
  if (::stat(path.c_str(), &st) != 0) return os_fail(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void append_parts(std::vector<std::string>& out, const std::vector<SplitPart>& parts) {
  for (const SplitPart& p : parts) out.push_back(p.path);
}

// Raw mode: files larger than one part are copied into `tmp` and cut there;
// every other file is sent from where it lies.
Result<std::vector<std::string>> raw_outputs(const std::shared_ptr<Task>& task, const std::vector<LocalFile>& items,
                                             std::uint64_t part_size, const fs::path& tmp) {
  set_stage_owned(*task, fmt::format("Đang chia nhỏ {} tệp (mỗi phần {})…", items.size(), human_size(part_size)));
  std::vector<std::string> out;
  UniqueNames names;  // what this step writes into tmp
  for (const LocalFile& f : items) {
    // A part_size of 0 passes every file through. So does a file exactly one part long, because
    // the test is <=. Passed-through bytes count as done at once.
    if (part_size == 0 || f.size <= part_size) {
      task->done += f.size;
      out.push_back(f.path.string());
      continue;
    }
    // The name leaves kSplitNumberBytes of room for the ".001"-style number the split adds.
    const std::string wanted = fit_name_bytes(sanitize_name(rel_file_name(f.rel)), kMaxFinalNameBytes - kSplitNumberBytes);
    const fs::path target = tmp / claim_logged(names, wanted, *task);
    // split_file cuts this copy in tmp, so the chosen file itself is only read.
    auto copied = run_blocking("pack_copy", [&] { return copy_to_nas(f.path, target, std::nullopt, *task); });
    if (!copied) {
      return fail(fmt::format("Không sao chép được {}: {}", f.rel, copied.error().text()));
    }
    auto parts = run_blocking("split", [&] { return split_file(target.string(), part_size, task->done, task->cancel); });
    if (!parts) return fail(std::move(parts.error()));
    // Each part's name is reserved so that a later file's name cannot land on a part already in
    // tmp.
    for (const SplitPart& p : *parts) names.reserve(fs::path(p.path).filename().string());
    append_parts(out, *parts);
  }
  return out;
}

// The items with entry names that never meet inside one archive, compared
// in the form the archive gives them.
std::vector<LocalFile> with_unique_entries(const std::vector<LocalFile>& items, Task& task) {
  std::vector<LocalFile> out = items;
  UniqueNames names;
  for (LocalFile& f : out) {
    const std::string wanted = archive_entry_name(f.rel);
    std::string got = names.claim(wanted);
    if (got != wanted) push_log(task, fmt::format("Trùng tên {}: lưu thành {}", f.rel, got));
    f.rel = std::move(got);
  }
  return out;
}

Result<std::vector<std::string>> packed_outputs(const std::shared_ptr<Task>& task, const Settings& cfg,
                                                const std::vector<LocalFile>& items,
                                                const std::vector<std::string>& paths, const Pack& pack,
                                                std::uint64_t part_size, std::uint64_t input_total,
                                                const fs::path& tmp) {
  set_stage_owned(*task,
                  fmt::format("Đang nén {} tệp ({}) thành .{}…", items.size(), human_size(input_total), pack.fmt));
  // The base is computed once; archive_path fits it so that the extension and a part number still
  // fit. For ".zip" that reserves 4 + 4 bytes.
  const std::string base = pack_base_name(pack, paths, task->clock->wall_now());
  auto archive_path = [&](std::string_view ext) {
    return (tmp / (fit_name_bytes(base, kMaxFinalNameBytes - ext.size() - kSplitNumberBytes) + std::string(ext)))
        .string();
  };

  if (pack.fmt == "rar") {
    const std::optional<fs::path> rar = find_rar(cfg.rar_path);
    if (!rar) return fail(std::string(kRarMissing));
    const std::string archive = archive_path(".rar");
    // RAR makes its own volumes; a part size too large to count means none.
    const std::uint64_t volume_mb = part_size == 0 ? 0 : pack.split_mb;
    // RAR walks `paths` itself, so the renamed entries are not used, and its output goes back as
    // run_rar returns it, never cut again here.
    return run_blocking("pack_rar", [&] {
      return run_rar(*rar, paths, archive, pack.level, volume_mb, task->cancel,
                     [&task](std::string line) { push_log(*task, line); });
    });
  }

  // Only ZIP and 7z use the de-duplicated entry names; `items` itself stays unchanged.
  const std::vector<LocalFile> entries = with_unique_entries(items, *task);
  const unsigned threads = pack_thread_count(task->limit.load());
  std::string archive;
  if (pack.fmt == "7z") {
    archive = archive_path(".7z");
    auto r = run_blocking("pack_7z", [&] { return write_7z(entries, archive, pack.level, task->cancel, task->done, threads); });
    if (!r) return fail(std::move(r.error()));
  } else {
    archive = archive_path(".zip");
    auto r = run_blocking("pack_zip", [&] { return write_zip(entries, archive, pack.level, task->cancel, task->done, threads); });
    if (!r) return fail(std::move(r.error()));
  }
  if (part_size == 0) return std::vector<std::string>{archive};

  auto length = file_length(archive);
  if (!length) return fail(std::move(length.error()));
  // An archive no longer than one part is sent whole rather than as a lone numbered part.
  if (*length <= part_size) return std::vector<std::string>{archive};
  set_stage_owned(*task, fmt::format("Đang chia nhỏ ({} · mỗi phần {})…", human_size(*length), human_size(part_size)));
  // Progress restarts against the archive's length, and split_file adds to done as it cuts.
  task->total = *length;
  task->done = 0;
  auto parts = run_blocking("split", [&] { return split_file(archive, part_size, task->done, task->cancel); });
  if (!parts) return fail(std::move(parts.error()));
  std::vector<std::string> out;
  append_parts(out, *parts);
  return out;
}

}  // namespace

std::uint64_t pack_part_size(std::uint64_t split_mb) {
  // Shifting by 20 multiplies by 1 MiB, so 5 gives 5242880. Anything above max >> 20 would
  // overflow, so it gives 0 (never cut).
  if (split_mb > (std::numeric_limits<std::uint64_t>::max() >> 20)) return 0;
  return split_mb << 20;
}

std::string pack_base_name(const Pack& pack, const std::vector<std::string>& paths, Clock::WallTime now) {
  // A name with any non-blank text wins; only its trimmed form is cleaned.
  if (const std::string_view named = trim_white_space(pack.name); !named.empty()) return sanitize_name(named);
  if (paths.size() == 1) {
    const std::optional<std::string_view> last = last_component(paths.front());
    const std::string_view stem = last ? file_stem(*last) : std::string_view();
    // For "/x/Holiday.zip" the stem is "Holiday". For "/" or a non-UTF-8 stem it is "Brimvale".
    return sanitize_name(!stem.empty() && valid_utf8(stem) ? stem : std::string_view("Brimvale"));
  }
  // With several paths, the time has minute resolution, so packs started in the same minute share
  // a base name.
  return "Brimvale-" + local_time_text(now, "%Y%m%d-%H%M");
}

Result<std::vector<LocalFile>> run_pack_job(const std::shared_ptr<Task>& task, const Settings& cfg,
                                            const std::vector<LocalFile>& items,
                                            const std::vector<std::string>& paths, const Pack& pack,
                                            const fs::path& tmp) {
  const std::uint64_t part_size = pack_part_size(pack.split_mb);
  std::uint64_t input_total = 0;
  for (const LocalFile& f : items) input_total += f.size;
  task->total = input_total;

  auto outputs = pack.raw ? raw_outputs(task, items, part_size, tmp)
                          : packed_outputs(task, cfg, items, paths, pack, part_size, input_total, tmp);
  if (!outputs) return fail(std::move(outputs.error()));

  std::vector<LocalFile> result;
  std::uint64_t output_total = 0;
  for (const std::string& path : *outputs) {
    auto length = file_length(path);
    if (!length) return fail(std::move(length.error()));
    output_total += *length;
    const std::string name = fs::path(path).filename().string();
    // mtime is the packing time, not the source's, because the outputs are new files.
    result.push_back(LocalFile{path, !name.empty() && valid_utf8(name) ? name : std::string("tep"), *length,
                               unix_seconds(task->clock->wall_now())});
  }
  // Raw mode logs no size summary, since most of its outputs are the original files.
  if (!pack.raw) {
    push_log(*task, fmt::format("Đã nén: {} → {} ({} phần)", human_size(input_total), human_size(output_total),
                                result.size()));
  }
  // The upload step counts its own progress; upload_items also resets done and sets total.
  task->done = 0;
  return result;
}

}  // namespace brimvale
