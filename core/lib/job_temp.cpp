#include "core/lib/job_temp.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/os/dirs.hpp"

namespace brimvale {

Result<JobTempFolder> JobTempFolder::make(const std::filesystem::path& root, std::string_view prefix,
                                          std::uint64_t task_id, pid_t pid) {
  std::filesystem::path dir = root / fmt::format("{}{}-{}", prefix, task_id, pid);
  if (auto made = make_private_dir(dir); !made) return Unexpected(std::move(made.error()));
  return JobTempFolder(std::move(dir));
}

JobTempFolder& JobTempFolder::operator=(JobTempFolder&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void JobTempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace brimvale
