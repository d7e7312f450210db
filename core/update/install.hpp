// Self-update install: download, verify and hand over to the installer.
//
// `install_update` checks the manifest again, streams the installer into
// "<file>.part" in the private update folder (reporting "upd-prog" progress),
// verifies its SHA-256 against the manifest, moves it to its final name,
// writes update.cmd, starts the script's interpreter and calls `hand_over`
// (which stops every task and schedules `exit_after_update`). Every failure
// before the script starts leaves the program as it was, with one text.
//
// What it needs of the world comes in through InstallEnv, so tests use a fake
// server, a recording launcher and a FakeClock. One install runs at a time per
// UpdateGate; a second call meanwhile fails at once (after a hand-over the
// caller refuses new installs: the program is quitting). Blocks the calling
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/build_config.hpp"
#include "platform/error.hpp"
#include "platform/os/process.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

class HttpClient;

// Lets one install run at a time.
class UpdateGate {
 public:
  bool try_enter() { return !busy_.exchange(true); }
  void leave() { busy_.store(false); }

 private:
  std::atomic<bool> busy_{false};
};

struct InstallEnv {
  // The shared HTTP client and the account server's address.
  const HttpClient* http = nullptr;
  std::string server;
  // The program's own version.
  std::string cur = build::app_version;
  // Selects the manifest's installer entry ("windows", "macos"; others: none).
  std::string os;
  // Progress throttle time.
  const Clock* clock = &Clock::system();
  // The shared temporary folder; the update folder goes below it.
  std::filesystem::path temp_dir;
  // Sends an event to the page; a failed send is ignored.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // Starts the script's interpreter ("cmd" with "/C" and the script's path).
  ProcessLauncher launch;
  // The running executable; null reads the system's record of it.
  std::function<Result<std::filesystem::path>()> exe_path;
  // This process's id; 0 asks the system.
  std::uint64_t pid = 0;
  // Called once the script has started: mark quitting, cancel every task and
  // schedule the exit.
  std::function<void()> hand_over;
  // Required.
  UpdateGate* gate = nullptr;
};

// The text of a second install while one runs.
inline constexpr const char* kUpdateBusyText = "Đang tải bản cập nhật, hãy chờ lần trước xong.";

Result<void> install_update(const InstallEnv& env);

// Whether an installer may be fetched from `url`: https, or http to a loopback
// host (127.0.0.1, ::1, localhost).
bool installer_url_allowed(std::string_view url);

// Sleeps 600 ms on `clock`, then asks for the exit with code 0. Blocks; the
// caller runs it on a thread of its own.
void exit_after_update(Clock& clock, const std::function<void(int code)>& request_exit);

}  // namespace brimvale
