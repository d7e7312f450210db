#include "app/local/reveal.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/local/page_path.hpp"
#include "core/lib/scan_local.hpp"

namespace brimvale {

Result<void> reveal_path(Host& host, const std::string& path) {
  if (path.empty()) return fail("cannot make an empty path absolute");
  if (auto ok = check_page_path(path); !ok) return ok;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return host.open_uri(path);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return fail(os_error_text(ec));
  full = full.lexically_normal();
  if (::stat(full.c_str(), &st) != 0) return fail("path doesn't exist");
  if (!full.has_parent_path() || full.parent_path() == full) {
    return fail(fmt::format("Path doesn't have a parent: {}", text_from_bytes(full.native())));
  }
  (void)host.show_item(full.native());
  return {};
}

}  // namespace brimvale
