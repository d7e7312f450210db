// Google-native documents: which ones can be fetched, and in what form.
//
// Documents, spreadsheets, presentations and drawings that live only inside
// Google have no bytes of their own: they are fetched by export, into an
// Office format or PNG (`export_type`). Every other Google-native kind (forms,
// sites, maps, shortcuts, ...) cannot be fetched at all (`is_unexportable`);
// downloads skip those with a log line. Both match the MIME type exactly and
// case-sensitively.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace brimvale {

struct ExportType {
  std::string_view mime;  // the type asked of Drive's export
  std::string_view ext;   // the extension of the exported file, without the dot
};

// The export of a Google document, spreadsheet, presentation or drawing;
// nothing for every other type (the folder type included).
std::optional<ExportType> export_type(std::string_view mime_type);

// True for a Google-native type ("application/vnd.google-apps." prefix) that is
// neither the folder type nor one of the four exportable types.
bool is_unexportable(std::string_view mime_type);

}  // namespace brimvale
