#include "app/local/make_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/local/page_path.hpp"
#include "core/lib/names.hpp"
#include "core/lib/scan_local.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: 0 when `path` is a folder afterwards, else the errno of the step that failed.
int make_dirs(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_dir(path) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  std::string parent = path;
  while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return err;
  parent.resize(slash == 0 ? 1 : slash);
  if (int e = make_dirs(parent)) return e;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  return err == EEXIST && is_dir(path) ? 0 : err;
}

}  // namespace

Result<std::string> make_local_folder(const std::string& parent, const std::string& name) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail("Hãy nhập tên thư mục");
  if (auto ok = check_page_path(parent); !ok) return fail(ok.error());
  std::string path = parent;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += sanitize_name(trimmed);
  if (int err = make_dirs(path)) return fail(os_error_text(err));
  return text_from_bytes(path);
}

}  // namespace brimvale
