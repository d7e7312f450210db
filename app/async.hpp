// Where asynchronous command bodies run.
//
// `spawn_command` hands a body to the program's elastic command pool and
// returns at once; nothing waits for it. Thread-safe.
#pragma once

#include <functional>

namespace brimvale {

void spawn_command(std::move_only_function<void()> fn);

}  // namespace brimvale
