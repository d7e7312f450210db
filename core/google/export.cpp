#include "core/google/export.hpp"

#include <array>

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

}  // namespace brimvale
