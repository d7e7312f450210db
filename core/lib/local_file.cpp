#include "core/lib/local_file.hpp"

namespace brimvale {

Error write_error(const std::filesystem::path& path, int errno_value) {
  return action_error("Không ghi được", path.string(), os_error_text(errno_value));
}

Error read_error(const std::filesystem::path& path, int errno_value) {
  return action_error("Không đọc được", path.string(), os_error_text(errno_value));
}

}  // namespace brimvale
