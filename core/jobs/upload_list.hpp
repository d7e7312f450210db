// The files of an upload: the chosen files and folders turned into one flat
// list of LocalFile, each with the relative name it gets at the destination.
//
// A chosen file is taken as it is (rel = its name). A chosen folder is walked
// depth first (walk_local: junk names left out, links below it not followed,
// what cannot be read skipped and reported); its files get "{folder}/{path below it}", or
// "{folder}/{file name}" when `keep_tree` is off. Names that are not valid
// UTF-8 keep their bytes in `path` (so the file is opened as it is) and are
// shown lossily in `rel`.
//
// Blocks on the file system; run it on the blocking pool. Pure otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/scan_local.hpp"
#include "platform/error.hpp"

namespace brimvale {

// The last component of a path, trailing "/" ignored; none for "/", "", "."
// and "..".
std::optional<std::string_view> last_component(std::string_view path);

// What a chosen folder holds that the listing could not read (a sub-folder
// of mode 000, say): `rel` names it as the upload would ("{folder}/{path
// below it}", the tree kept even when flattening, so the user can find it),
// `error` is "Không đọc được {full path}: {system text}".
struct UnlistedPath {
  std::string rel;
  Error error;
};

// Fails only when a chosen path cannot be examined: "Không đọc được {path}"
// (the system's text kept as the cause). What it leaves out below a chosen
// folder because it cannot read it goes to `unlisted`, when given.
Result<std::vector<LocalFile>> list_upload_files(const std::vector<std::string>& paths, bool keep_tree,
                                                 const CancelToken* cancel = nullptr,
                                                 std::vector<UnlistedPath>* unlisted = nullptr);

}  // namespace brimvale
