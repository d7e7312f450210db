/*
 * Builds the upload's flat file list from the chosen paths, one LocalFile per regular file found.
 * Each chosen path is stat'ed in turn. A regular file becomes one entry named by its last
 * component. Any other kind of path is walked with walk_local, and its files are named below the
 * folder's own name. A chosen path that cannot be stat'ed fails the whole listing. Places inside a
 * walked folder that cannot be read go to `unlisted`, and the walk goes on. Cancellation is
 * checked before each chosen path and inside the walk.
 */
#include "core/jobs/upload_list.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/lib/local_file.hpp"
#include "core/lib/names.hpp"
#include "platform/text.hpp"

namespace brimvale {

// Trailing slashes are dropped first, so "a/b/" yields "b"; "/" becomes empty and gives none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

Result<std::vector<LocalFile>> list_upload_files(const std::vector<std::string>& paths, bool keep_tree,
                                                 const CancelToken* cancel, std::vector<UnlistedPath>* unlisted) {
  std::vector<LocalFile> out;
  for (const std::string& chosen : paths) {
    if (cancel && cancel->cancelled()) return fail_cancelled();
    struct stat st {};
    if (::stat(chosen.c_str(), &st) != 0) {
      return fail(Error::with_cause_text(fmt::format("Không đọc được {}", utf8_lossy(chosen)), os_error_text(errno)));
    }
    const std::optional<std::string_view> name = last_component(chosen);
    if (S_ISREG(st.st_mode)) {
      LocalFile f;
      f.path = chosen;
      // A missing or non-UTF-8 name falls back to the fixed "tep", while `path` keeps the real
      // bytes so the file still opens.
      f.rel = name && valid_utf8(*name) ? std::string(*name) : std::string("tep");
      f.size = static_cast<std::uint64_t>(st.st_size);
      f.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      out.push_back(std::move(f));
      continue;
    }
    const std::string root = name && valid_utf8(*name) ? std::string(*name) : std::string("thu-muc");
    const bool whole = walk_local(chosen, [&](const LocalFileRef& r) {
      LocalFile f;
      f.path = std::string(r.path);
      std::string_view below = r.rel;
      if (!keep_tree) below = rel_file_name(below);
      // An empty `below` gives the folder's name alone, with no trailing slash.
      f.rel = below.empty() ? root : fmt::format("{}/{}", root, below);
      f.size = r.size;
      f.mtime = r.mtime;
      out.push_back(std::move(f));
    }, cancel, [&](std::string_view below, int error) {
      // With no `unlisted` vector, unreadable places are skipped without a record.
      if (!unlisted) return;
      const std::filesystem::path full =
          below.empty() ? std::filesystem::path(chosen) : std::filesystem::path(chosen) / std::string(below);
      unlisted->push_back({below.empty() ? root : fmt::format("{}/{}", root, below), read_error(full, error)});
    });
    // A walk that did not finish fails as cancelled, and the entries gathered so far are dropped.
    if (!whole) return fail_cancelled();
  }
  return out;
}

}  // namespace brimvale
