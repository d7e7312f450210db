#include "tests/support/driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace brimvale::test {

std::string headless_path() {
  return std::string(BRIMVALE_BINARY_DIR) + "/tools/brimvale-headless";
}

DriverEnv driver_env(const std::filesystem::path& data_home, DriverEnv extra) {
  extra.merge(DriverEnv{{"XDG_DATA_HOME", data_home.string()},
                        {"BRIMVALE_SERVER", std::nullopt},
                        {"BRIMVALE_TEST_PICK", std::nullopt},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"}});
  return extra;
}

Driver::Driver(const std::string& exe, DriverEnv env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    merged[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::string exe_copy = exe;
  char* argv[] = {exe_copy.data(), nullptr};
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn " + exe + ": " + std::strerror(rc));
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  reader_ = std::thread([this] { read_loop(); });
}

Driver::~Driver() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (in_fd_ >= 0) ::close(in_fd_);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void Driver::read_loop() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t pos;
    while ((pos = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, pos);
      buf.erase(0, pos + 1);
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) j = nlohmann::json{{"raw", line}};
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(j));
      raw_.push_back(line);
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

void Driver::send_line(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int Driver::send(const std::string& cmd, const nlohmann::json& args) {
  int id = next_id();
  send_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

std::optional<nlohmann::json> Driver::wait_line(
    const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<nlohmann::json> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_) {
      if (pred(l)) {
        found = l;
        return true;
      }
    }
    return eof_;
  });
  if (!found) {
    for (const auto& l : lines_) {
      if (pred(l)) return l;
    }
  }
  return found;
}

std::optional<nlohmann::json> Driver::reply(int id, std::chrono::milliseconds timeout) {
  return wait_line(
      [id](const nlohmann::json& l) {
        return l.is_object() && l.contains("id") && l["id"] == id &&
               (l.contains("ok") || l.contains("err") || l.contains("close"));
      },
      timeout);
}

nlohmann::json Driver::call(const std::string& cmd, const nlohmann::json& args,
                            std::chrono::milliseconds timeout) {
  int id = send(cmd, args);
  auto r = reply(id, timeout);
  if (!r) return nlohmann::json{{"timeout", cmd}};
  return *r;
}

int Driver::finish(std::chrono::milliseconds timeout) {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return *exit_code_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      exit_code_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Driver::raw_reply(int id) const {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto& l = lines_[i];
    if (l.is_object() && l.contains("id") && l["id"] == id && (l.contains("ok") || l.contains("err"))) {
      return raw_[i];
    }
  }
  return {};
}

std::string Driver::call_raw(const std::string& cmd, const nlohmann::json& args) {
  int id = send(cmd, args);
  if (!reply(id, std::chrono::seconds(20))) return {};
  std::string line = raw_reply(id);
  // {"id":N,"ok":VALUE} -> VALUE
  auto pos = line.find(",\"ok\":");
  if (pos == std::string::npos) pos = line.find(",\"err\":");
  if (pos == std::string::npos) return line;
  auto colon = line.find(':', pos);
  return line.substr(colon + 1, line.size() - colon - 2);
}

std::vector<nlohmann::json> Driver::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace brimvale::test
