// as_nobody: runs a check in a child process as the unprivileged user 65534.
// The tests run as root, who reads every folder whatever its mode; what a
// user meets in a folder of mode 000 is seen only without that privilege.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brimvale::test {

// The child's exit code: `check`'s result (keep it below 200), or -1 when the
// switch to the unprivileged user failed.
inline int as_nobody(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(200);
    }
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 200 ? WEXITSTATUS(status) : -1;
}

}  // namespace brimvale::test
