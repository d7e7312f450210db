// What the engine and the sides share: the texts of a root that is not there,
// and what a walk could not read.
#include "core/sync/side.hpp"

#include <fcntl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

namespace fs = std::filesystem;

// Dumps the name as a one-line JSON string with non-ASCII kept as is; the replace handler turns
// invalid UTF-8 into U+FFFD instead of throwing.
std::string shown(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string nas_missing_text(std::string_view path) {
  return fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", path);
}

std::string junk_root_text(std::string_view path) {
  return fmt::format("Không đồng bộ được {}: tên thư mục thuộc loại bị bỏ qua (tệp tạm, tệp hệ thống hoặc thùng rác)",
                     path);
}

void log_not_utf8(Task& task, const ScanGaps& gaps, std::string_view side) {
  for (const std::string& rel : gaps.not_utf8) {
    push_log(task, fmt::format("Bỏ qua {} {}: tên không phải UTF-8", side, shown(rel)));
  }
  // `not_utf8` holds only the names listed, while the count covers all of them; e.g. 25 counted
  // and 20 listed give one line about the other 5.
  if (gaps.not_utf8_count > gaps.not_utf8.size()) {
    push_log(task, fmt::format("Bỏ qua thêm {} tên không phải UTF-8 {}", gaps.not_utf8_count - gaps.not_utf8.size(),
                               side));
  }
}

void note_scan_gaps(Holes& holes, const ScanGaps& gaps, std::string_view side) {
  if (gaps.complete()) return;
  // A left-out root outranks unreadable folders as the reason; Holes::note still keeps whichever
  // reason came first across all calls.
  if (gaps.root_junk) return holes.note(true, fmt::format("tên thư mục {} là tên bị bỏ qua", side));
  // A walk can be incomplete with no folder named, so the text falls back to the side alone.
  std::string first = gaps.unreadable.empty() ? std::string() : gaps.unreadable.front();
  holes.note(true, first.empty() ? fmt::format("không đọc được thư mục {}", side)
                                 : fmt::format("không đọc được {} {}", shown(first), side));
}

TimeRange kept_time_range(const fs::path& root) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  auto probe = PartFile::create(dir.get(), "");
  if (!probe) return {};
  // Each end is set, then read back; only an end the file system changed is recorded, and any
  // failure gives the default range.
  if (!probe->set_time(kDriveTimes.last)) return {};
  auto last = probe->kept_time();
  if (!probe->set_time(kDriveTimes.first)) return {};
  auto first = probe->kept_time();
  if (!last || !first) return {};
  TimeRange kept;
  if (*last != kDriveTimes.last) kept.last = *last;
  if (*first != kDriveTimes.first) kept.first = *first;
  return kept;
}

}  // namespace brimvale
