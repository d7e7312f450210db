// Driver: runs brimvale-headless as a child process for end-to-end tests.
//
// Starts the driver with a given environment, writes one JSON line per call and
// collects every line it prints on a reader thread. `call` waits (bounded) for
// the reply with the call's id. Not thread-safe for concurrent callers of one
// Driver; the reader thread is internal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimvale::test {

// Changes to a driver's environment: a value sets the variable, nullopt removes it.
using DriverEnv = std::map<std::string, std::optional<std::string>>;

class Driver {
 public:
  // `env` entries "NAME=value" replace or add to the test's own environment;
  // "NAME=" with `unset_empty` removes it. The path is the headless binary.
  Driver(const std::string& exe, DriverEnv env);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends {"id":N,"cmd":cmd,"args":args} and waits for its reply line.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends a raw line (no wait).
  void send_line(const std::string& line);
  // Sends a call without waiting; returns its id.
  int send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // Waits for the reply to `id`.
  std::optional<nlohmann::json> reply(int id, std::chrono::milliseconds timeout);
  // Waits for a line for which `pred` is true, among all lines seen so far and later.
  std::optional<nlohmann::json> wait_line(const std::function<bool(const nlohmann::json&)>& pred,
                                          std::chrono::milliseconds timeout);
  // Closes stdin and waits for the exit code (-1 on time-out, then kills).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<nlohmann::json> lines() const;
  // The reply of `id` exactly as printed (key order kept), or empty.
  std::string raw_reply(int id) const;
  // Sends a call and answers the printed text of its "ok" or "err" value.
  std::string call_raw(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());

  int next_id() { return ++last_id_; }
  // The driver's process id.
  pid_t pid() const { return pid_; }

 private:
  void read_loop();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int last_id_ = 0;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
  std::vector<std::string> raw_;
  bool eof_ = false;
  std::optional<int> exit_code_;
};

// The headless binary built with the tests.
std::string headless_path();

// The environment of a driver whose XDG_DATA_HOME is `data_home`: no account
// server named, no answer for the file picker, and the session bus out of
// reach, so that neither the developer's own account server nor a session
// another test stored shows through. An entry of `extra` wins.
DriverEnv driver_env(const std::filesystem::path& data_home, DriverEnv extra = {});

}  // namespace brimvale::test
