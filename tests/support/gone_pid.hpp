// gone_pid(): the id of a process that has ended and been reaped, for tests
// of what the program does with leftovers of processes that are gone.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {

inline pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace brimvale::test
