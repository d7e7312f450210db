#include "app/local/page_path.hpp"

#include <fmt/format.h>

#include "core/lib/scan_local.hpp"

namespace brimvale {

Result<void> check_page_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("Đường dẫn có ký tự NUL");
  if (!path.starts_with('/')) {
    return fail(fmt::format("Đường dẫn không phải đường dẫn tuyệt đối: {}", text_from_bytes(path)));
  }
  return {};
}

}  // namespace brimvale
