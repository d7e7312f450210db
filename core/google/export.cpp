#include "core/google/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/google/item.hpp"

namespace brimvale {

namespace {

constexpr std::string_view kGooglePrefix = "application/vnd.google-apps.";

struct ExportRow {
  std::string_view google;
  ExportType to;
};

constexpr std::array<ExportRow, 4> kExports = {{
    {"application/vnd.google-apps.document",
     {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"}},
    {"application/vnd.google-apps.spreadsheet",
     {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}},
    {"application/vnd.google-apps.presentation",
     {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"}},
    {"application/vnd.google-apps.drawing", {"image/png", "png"}},
}};

}  // namespace

std::optional<ExportType> export_type(std::string_view mime_type) {
  for (const ExportRow& row : kExports) {
    if (row.google == mime_type) return row.to;
  }
  return std::nullopt;
}

bool is_unexportable(std::string_view mime_type) {
  if (!mime_type.starts_with(kGooglePrefix)) return false;
  return mime_type != kFolderMime && !export_type(mime_type);
}

Result<void> set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
  // Non-blocking so a FIFO at the path fails instead of waiting for a reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(Error(os_error_text(errno)));
  const timespec times[2] = {
      {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
      {.tv_sec = static_cast<time_t>(unix_seconds < 0 ? 0 : unix_seconds), .tv_nsec = 0},
  };
  const int rc = ::futimens(fd, times);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(Error(os_error_text(saved)));
  return {};
}

}  // namespace brimvale
