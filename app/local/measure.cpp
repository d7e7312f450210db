#include "app/local/measure.hpp"

#include <sys/stat.h>

#include "app/local/page_path.hpp"
#include "core/lib/scan_local.hpp"

namespace brimvale {

MeasureTotal measure_paths(const std::vector<std::string>& paths) {
  MeasureTotal t;
  for (const std::string& p : paths) {
    if (!check_page_path(p)) continue;  // a path the system would misread counts as nothing
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      t.files += 1;
      t.bytes += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    walk_local(p, [&](const LocalFileRef& f) {
      t.files += 1;
      t.bytes += f.size;
    });
  }
  return t;
}

}  // namespace brimvale
