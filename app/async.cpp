#include "app/async.hpp"

#include "platform/runtime/thread_pool.hpp"

namespace brimvale {

Result<void> spawn_command(std::move_only_function<void()> fn) { return spawn_detached(std::move(fn)); }

}  // namespace brimvale
