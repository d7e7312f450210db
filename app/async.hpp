// Where asynchronous command bodies run.
//
// `spawn_command` hands a body to the program's command pool and returns at
// once; nothing waits for it. Beyond the pool's bound the body waits for a
// free thread; it fails (dropping `fn`) only when the system refuses a thread.
// Thread-safe.
#pragma once

#include <functional>

#include "platform/error.hpp"

namespace brimvale {

[[nodiscard]] Result<void> spawn_command(std::move_only_function<void()> fn);

}  // namespace brimvale
