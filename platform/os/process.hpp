// Child processes: started from an argument vector (never through a shell),
// waited for with a cancel token, killed and reaped on every way out.
//
// A program name without "/" is looked up on PATH; the child inherits the
// environment, reads /dev/null as its standard input, and keeps the
// program's standard error. Its standard output is either captured (up to
// a byte cap; the rest is read and dropped so the child never blocks on a
// full pipe) or inherited.
//
// `run_process` blocks: call it from a thread of the blocking pool or a job.
// A cancel takes effect at once (the wait wakes through a pipe the token's
// callback writes to, and the child's end through its pidfd). Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// True when `pid` names no running process (a process of another user still
// counts as running). What a process left behind under a name that carries
// its id may be removed only once this is true.
bool process_gone(pid_t pid);

struct ProcessOptions {
  // An absolute path, or a bare name looked up on PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Capture the standard output (otherwise the child shares ours).
  bool capture_output = false;
  // Bytes of output kept; the rest is read and dropped.
  std::size_t max_output = 64 * 1024;
};

struct ProcessExit {
  // The exit code, or 128 + the signal's number for a child killed by a
  // signal (as a shell reports it).
  int code = 0;
  // The captured standard output (empty unless asked for).
  std::string output;
};

// Runs the program to its end. Failures: the system's text when it cannot be
// started ("No such file or directory (os error 2)"); "Đã huỷ" when `cancel`
// fires, after the child has been killed and reaped.
Result<ProcessExit> run_process(const ProcessOptions& options, const CancelToken& cancel);

// Starts the program and returns once it runs; nobody waits for it. The child
// is started through a short-lived intermediate process, so it belongs to
// init once it runs and never stays behind as a zombie of ours, and no
// thread waits for it. Output is never captured. Failure: the system's text
// (a program that cannot be executed fails here, not silently later).
Result<void> start_detached_process(const std::string& program, const std::vector<std::string>& args);

// Starts a program without waiting for it; `start_detached_process` is the
// real one, tests pass a recording one.
using ProcessLauncher =
    std::function<Result<void>(const std::string& program, const std::vector<std::string>& args)>;

}  // namespace brimvale
