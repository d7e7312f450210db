#include "core/km/device_name.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/update/text.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace brimvale {

namespace {

bool is_utf8(std::string_view s) { return valid_utf8(s); }

}  // namespace

std::string hostname_program() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "hostname", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 64 * 1024) break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string text = utf8_lossy(out);
  return std::string(trim_white_space(text));
}

std::string device_name(const std::function<std::optional<std::string>(const char*)>& getenv,
                        const std::function<std::string()>& run_hostname) {
  std::string host;
  auto computer = getenv("COMPUTERNAME");
  if (computer && is_utf8(*computer)) {
    host = *computer;
  } else if (auto h = getenv("HOSTNAME"); h && is_utf8(*h)) {
    host = *h;
  }
  if (host.empty()) host = run_hostname();
  if (host.empty()) return fmt::format("Brimvale trên {}", system_name);
  return fmt::format("{} ({})", host, system_name);
}

}  // namespace brimvale
