/*
 * Formats the texts of blocking jobs that ended abnormally and hands out their process-wide ids.
 */
#include "platform/runtime/blocking.hpp"

#include <fmt/format.h>

namespace brimvale {

std::string blocking_job_panicked_text(std::uint64_t id, std::string_view name, std::string_view what) {
  return fmt::format("blocking job {} ({}) panicked: {}", id, name, what);
}

std::string blocking_job_cancelled_text(std::uint64_t id, std::string_view name) {
  return fmt::format("blocking job {} ({}) was cancelled", id, name);
}

std::uint64_t next_blocking_job_id() {
  static std::atomic<std::uint64_t> next{1};
  // fetch_add answers the value before the increment, so ids run 1, 2, 3, and no two threads get
  // the same one.
  return next.fetch_add(1);
}

}  // namespace brimvale
