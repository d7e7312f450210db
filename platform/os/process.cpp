#include "platform/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stop_token>
#include <string_view>

#include "platform/os/files.hpp"

extern char** environ;

namespace brimvale {

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

namespace {

// The child is looked at at least this often even when no pidfd wakes us.
constexpr int kPollMs = 300;

// argv for exec: the program, the arguments, a null. Points into `options`.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// `program` itself when it holds a "/", else the first executable file of
// that name in a PATH folder. Empty PATH entries are skipped: the current
// folder is never searched.
Result<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return os_fail(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (!path.empty()) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
  }
  return os_fail(ENOENT);
}

void reap(pid_t pid, int* status = nullptr) {
  int ignored = 0;
  while (::waitpid(pid, status ? status : &ignored, 0) < 0 && errno == EINTR) {
  }
}

// A started child that is killed and reaped unless it was reaped already.
struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;
  bool reaped = false;
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);  // failure (already gone) changes nothing: we reap either way
      reap(pid);
    }
  }
};

// Reads what is ready on the non-blocking `fd`; closes it at its end.
void drain(UniqueFd& fd, std::string& out, std::size_t max) {
  char buf[4096];
  while (fd) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // EAGAIN: nothing more for now
    if (n == 0) {
      fd.reset();
      return;
    }
    const std::size_t room = max - std::min(max, out.size());
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

}  // namespace

Result<ProcessExit> run_process(const ProcessOptions& options, const CancelToken& cancel) {
  auto path = resolve_program(options.program);
  if (!path) return Unexpected(path.error());

  UniqueFd out_read, out_write;
  if (options.capture_output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_fail(errno);
    out_read.reset(fds[0]);
    out_write.reset(fds[1]);
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  }
  // A pipe the token's callback writes to, so a cancel wakes the wait at once.
  int wake_fds[2];
  if (::pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) return os_fail(errno);
  UniqueFd wake_read(wake_fds[0]), wake_write(wake_fds[1]);
  std::stop_callback on_cancel(cancel.stop_token(), [fd = wake_write.get()] {
    char b = 1;
    [[maybe_unused]] auto r = ::write(fd, &b, 1);
  });

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_write) posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  std::vector<char*> argv = make_argv(*path, options.args);
  Child child;
  const int err = ::posix_spawn(&child.pid, path->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out_write.reset();
  if (err != 0) {
    child.pid = -1;
    return os_fail(err);
  }
  // Lets the wait end as soon as the child does; without it we poll.
  child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));

  ProcessExit result;
  int status = 0;
  for (;;) {
    if (cancel.cancelled()) return fail_cancelled();  // ~Child kills and reaps
    drain(out_read, result.output, options.max_output);
    const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (r < 0 && errno != EINTR) return os_fail(errno);
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake_read.get(), POLLIN, 0};
    if (child.pidfd) fds[n++] = {child.pidfd.get(), POLLIN, 0};
    if (out_read) fds[n++] = {out_read.get(), POLLIN, 0};
    ::poll(fds, n, kPollMs);
  }
  child.reaped = true;
  // What the child wrote before it ended is still in the pipe. A grandchild
  // that keeps the pipe open does not hold us here.
  drain(out_read, result.output, options.max_output);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result<void> start_detached_process(const std::string& program, const std::vector<std::string>& args) {
  auto path = resolve_program(program);
  if (!path) return Unexpected(path.error());
  std::vector<char*> argv = make_argv(*path, args);

  // The grandchild reports a failed exec through this pipe; a successful one
  // closes it (close-on-exec), so the parent reads nothing.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_fail(errno);
  UniqueFd report_read(fds[0]), report_write(fds[1]);

  // Between fork and exec only async-signal-safe calls: fork, execve, write, _exit.
  const pid_t middle = ::fork();
  if (middle < 0) return os_fail(errno);
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execve(argv[0], argv.data(), environ);
    }
    if (grandchild > 0) ::_exit(0);
    const int e = errno;
    [[maybe_unused]] auto w = ::write(report_write.get(), &e, sizeof e);
    ::_exit(127);
  }
  report_write.reset();
  reap(middle);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return os_fail(child_errno);
  return {};
}

}  // namespace brimvale
