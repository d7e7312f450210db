#include "app/local/local_ls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "app/local/page_path.hpp"
#include "core/lib/scan_local.hpp"
#include "platform/text.hpp"

namespace brimvale {

Result<std::vector<LocalEntry>> read_local_dir(const std::string& path) {
  // The empty path fails below with the system's own text, as any missing folder.
  if (auto ok = check_page_path(path); !ok && !path.empty()) {
    return fail(action_error("Không mở được", text_from_bytes(path), ok.error().text()));
  }
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    const int err = errno;
    return fail(action_error("Không mở được", path, os_error_text(err)));
  }
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  const int dfd = ::dirfd(d);
  std::vector<LocalEntry> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;  // the end, or a read error: keep what was read
    const char* raw = e->d_name;
    if (raw[0] == '.') continue;  // hidden, and "." and ".."
    LocalEntry entry;
    entry.name = text_from_bytes(raw);
    entry.path = text_from_bytes(prefix + raw);
    struct stat st;
    if (::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.dir = S_ISDIR(st.st_mode);
      entry.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    } else {
      // Gone since it was listed, or not ours to look at: still show what the listing said.
      entry.dir = e->d_type == DT_DIR;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  sort_local_entries(out);
  return out;
}

void sort_local_entries(std::vector<LocalEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(to_lower_unicode(e.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (entries[x].dir != entries[y].dir) return entries[x].dir;
    // std::string compares bytes as unsigned char, which for UTF-8 is code-point order.
    return keys[x] < keys[y];
  });
  std::vector<LocalEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace brimvale
