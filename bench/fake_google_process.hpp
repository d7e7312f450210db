// What the upload benchmarks share: the fake Google server as a process of its
// own (so its memory and CPU are not ours), starting other programs, and our
// own peak resident memory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace bench {

// Our own peak resident set since the last reset, in KiB.
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Starts `args` (looked up on PATH) with its standard output on `out_fd`
// (-1: /dev/null). The pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs `args` to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// build/tests/fake-google beside this benchmark, accepting any token and
// keeping uploaded content in files under `store`.
struct FakeGoogleProcess {
  pid_t pid = -1;
  std::string base;  // empty when it did not start

  explicit FakeGoogleProcess(const std::filesystem::path& store) {
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-google";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = spawn({exe.string(), "--any-token", "--keep-content", store.string()}, fds[1]);
    ::close(fds[1]);
    char buf[32] = {0};
    std::size_t got = 0;
    while (got < sizeof buf - 1) {
      const ssize_t n = ::read(fds[0], buf + got, 1);
      if (n <= 0 || buf[got] == '\n') break;
      ++got;
    }
    ::close(fds[0]);
    if (got > 0) base = fmt::format("http://127.0.0.1:{}", std::atoi(buf));
  }
  ~FakeGoogleProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  FakeGoogleProcess(const FakeGoogleProcess&) = delete;
  FakeGoogleProcess& operator=(const FakeGoogleProcess&) = delete;
};

}  // namespace bench
