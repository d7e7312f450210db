// Starting the update script's interpreter without waiting for it.
//
// A launcher takes a program name and its arguments as separate texts and
// never builds a shell command line, so no path can be read as syntax. Tests
// pass a recording launcher; `spawn_detached` is the real one.
// Any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace brimvale {

using ProcessLauncher =
    std::function<Result<void>(const std::string& program, const std::vector<std::string>& args)>;

// Starts `program` (looked up on PATH) with `args`, inheriting the standard
// handles, and returns once it has started; the child is reaped in the
// background. Failure: the system's error text.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace brimvale
