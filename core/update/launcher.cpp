/*
 * Starts a program found on PATH with posix_spawnp, passing program as argv[0], then args, plus
 * the current environment. Returns as soon as the spawn succeeds. A detached thread then waits on
 * the child, retrying on EINTR, so the caller never blocks and no zombie remains.
 */
#include "core/update/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace brimvale {

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  // Nobody waits for the script; reap it so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace brimvale
