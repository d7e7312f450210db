#include "core/pack/run_rar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stop_token>

extern char** environ;

namespace brimvale {

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 300;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Ends in a reaped child on every way out.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  ~Child() {
    if (pidfd >= 0) ::close(pidfd);
  }
  void kill_and_reap() {
    ::kill(pid, SIGKILL);  // failure (already gone) changes nothing: we reap either way
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// Waits up to the poll interval for the child to end or the token to fire.
void wait_a_little(const Child& child, int wake_fd) {
  pollfd fds[2];
  nfds_t n = 0;
  if (child.pidfd >= 0) fds[n++] = {child.pidfd, POLLIN, 0};
  fds[n++] = {wake_fd, POLLIN, 0};
  ::poll(fds, n, kPollMs);
}

}  // namespace

std::vector<std::string> rar_arguments(const std::vector<std::string>& sources,
                                       const std::string& archive, std::uint32_t level,
                                       std::uint64_t split_mb) {
  const std::uint64_t m = std::min<std::uint64_t>(std::uint64_t{level} * 5 / 9, 5);
  std::vector<std::string> args = {"a", "-r", "-ep1", "-idq", "-y", fmt::format("-m{}", m)};
  if (split_mb != 0) args.push_back(fmt::format("-v{}m", split_mb));
  args.push_back(archive);
  args.insert(args.end(), sources.begin(), sources.end());
  return args;
}

bool is_rar_output(std::string_view name, std::string_view archive_name, std::string_view stem) {
  if (!valid_utf8(name)) name = {};
  if (name == archive_name) return true;
  std::string prefix = fmt::format("{}.part", stem);
  return name.starts_with(prefix) && name.ends_with(".rar");
}

Result<std::vector<std::string>> run_rar(const fs::path& rar,
                                         const std::vector<std::string>& sources,
                                         const std::string& archive, std::uint32_t level,
                                         std::uint64_t split_mb, const CancelToken& cancel,
                                         const std::function<void(std::string)>& log) {
  // Absolute paths begin with "/", which the archiver never takes for a switch.
  std::error_code ec;
  const fs::path archive_abs = fs::absolute(archive, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<std::string> abs_sources;
  for (const std::string& s : sources) {
    fs::path p = fs::absolute(s, ec);
    if (ec) return fail(os_error_text(ec));
    abs_sources.push_back(p.string());
  }
  std::vector<std::string> args = rar_arguments(abs_sources, archive_abs.string(), level, split_mb);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(rar.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A pipe the token's callback writes to, so a cancel wakes the wait at once.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  struct Pipe {
    int* fds;
    ~Pipe() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } pipe_guard{wake};
  std::stop_callback on_cancel(cancel.stop_token(), [fd = wake[1]] {
    char b = 1;
    [[maybe_unused]] auto r = ::write(fd, &b, 1);
  });

  Child child;
  if (int err = ::posix_spawn(&child.pid, rar.c_str(), nullptr, nullptr, argv.data(), environ)) {
    return fail(fmt::format("Không chạy được rar ({}): {}", rar.string(), os_error_text(err)));
  }
  // Lets the wait end as soon as the child does; without it we poll.
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));

  int status = 0;
  for (;;) {
    if (cancel.cancelled()) {
      child.kill_and_reap();
      return fail(cancelled_error());
    }
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (r < 0 && errno != EINTR) {
      int err = errno;
      child.kill_and_reap();
      return fail(os_error_text(err));
    }
    wait_a_little(child, wake[0]);
  }
  // A child killed by a signal reports 128 + the signal, as a shell would.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0 && code != 1) return fail(fmt::format("RAR báo lỗi (mã {})", code));
  if (code == 1 && log) log("RAR xong nhưng có cảnh báo (mã 1): có thể một số tệp đã bị bỏ qua");

  fs::path folder = archive_abs.parent_path();
  if (folder.empty()) folder = ".";
  const std::string archive_name = archive_abs.filename().string();
  std::string stem = archive_abs.stem().string();
  if (!valid_utf8(stem)) stem.clear();
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_rar_output(it->path().filename().string(), archive_name, stem)) {
      found.push_back(it->path().string());
    }
  }
  if (ec) return fail(os_error_text(ec));
  if (found.empty()) return fail("RAR không tạo ra tệp nào");
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  return found;
}

}  // namespace brimvale
