#include "app/local/measure.hpp"

#include <sys/stat.h>

#include "core/sync/scan_local.hpp"

namespace brimvale {

MeasureTotal measure_paths(const std::vector<std::string>& paths) {
  MeasureTotal t;
  for (const std::string& p : paths) {
    struct stat st;
    if (!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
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
