#include "core/lib/local_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brimvale {

Error write_error(const std::filesystem::path& path, int errno_value) {
  return action_error("Không ghi được", path.string(), os_error_text(errno_value));
}

Error read_error(const std::filesystem::path& path, int errno_value) {
  return action_error("Không đọc được", path.string(), os_error_text(errno_value));
}

// Final for the item: a link does not go away by waiting, so it is not retried.
Error nas_link_error(const std::filesystem::path& target, const std::filesystem::path& link) {
  return Error::fatal(fmt::format("Không ghi được {}: {} là liên kết", utf8_lossy(target.native()), utf8_lossy(link.native())));
}

Error publish_error(const PartFile::Fault& f, const std::filesystem::path& shown) {
  if (f.error == ELOOP) return nas_link_error(shown, shown.parent_path() / f.name);
  return write_error(shown, f.error);
}

}  // namespace brimvale
