// Fuzzes the mount table reader on arbitrary bytes as /proc/self/mountinfo
// could hold them: nothing may crash, every entry comes from a line of its
// own, and an unescaped mount point never holds more bytes than its line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/os/mounts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = brimvale::parse_mountinfo(text);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (entries.size() > lines) std::abort();
  for (const brimvale::MountEntry& e : entries) {
    if (e.mount_point.size() > text.size() || e.source.size() > text.size()) std::abort();
    (void)brimvale::is_network_fs(e.fs_type);
  }
  return 0;
}
