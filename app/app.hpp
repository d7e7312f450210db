// App: the program's shared state, one per process, and its start-up.
//
// `app_setup` builds App from its inputs (environment, credential store,
// clock), so the window, the headless driver and the tests build the same
// thing. Start-up writes no file: it only creates the data folder's "sync"
// sub-folder.
//
// Guards: `cfg` behind `cfg_mu` (readers copy, only cfg_set writes);
// `pairs` and `sync_runs` each behind their own mutex; `quitting` atomic;
// `account` and `jobs` guard their own fields; `http`, `google` and
// `update_gate` are set up once and shared as they are. Lock order: the running-sync list
// before the task list, the task list before a task's own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/google/client.hpp"
#include "core/km/account_client.hpp"
#include "core/lib/settings.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/pair.hpp"
#include "core/task/job_context.hpp"
#include "core/task/task.hpp"
#include "core/update/install.hpp"
#include "platform/error.hpp"
#include "platform/os/secret_store.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

// What start-up reads of the world.
struct AppEnv {
  // Environment lookup; null when the variable is not set.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // The credential store holding the session token.
  std::shared_ptr<SecretStore> secrets;
  // The clock of every time-driven rule.
  Clock* clock = &Clock::system();
  // Start the sync scheduler (tests whose clock advances by itself turn it off).
  bool sync_scheduler = true;
  // Clear leftovers of killed runs at start-up (app/sweep.hpp).
  bool sweep_leftovers = true;

  // The real process environment, the Secret Service when one answers (else a
  // store in memory only), and the system clock.
  static AppEnv from_process();
};

class SyncScheduler;  // app/sync.cpp

struct App : std::enable_shared_from_this<App> {
  explicit App(HttpClient client) : http(std::move(client)) {}

  std::filesystem::path data_dir;
  // The process's one HTTP client (one connection pool); the account client,
  // the Google clients and the update check all send through it.
  HttpClient http;
  std::shared_ptr<AccountClient> account;
  // What every Google client is made from (google_client_new): `http`, the
  // token broker of `account`, `clock` and the base addresses start-up read.
  std::shared_ptr<const GoogleServices> google;
  std::shared_ptr<TaskList> jobs;

  mutable std::shared_mutex cfg_mu;
  Settings cfg;

  std::mutex pairs_mu;
  std::vector<Pair> pairs;
  // sync.json existed at start-up but did not read: the first rewrite moves
  // it aside to "sync.json.bad" (under pairs_mu).
  bool pairs_file_bad = false;

  // (pair id, task id) of the sync runs in progress.
  std::mutex sync_runs_mu;
  std::vector<std::pair<std::string, std::uint64_t>> sync_runs;

  std::atomic<bool> quitting{false};

  Clock* clock = &Clock::system();
  std::shared_ptr<SecretStore> secrets;
  // Process environment as start-up saw it (commands read BRIMVALE_TEST_PICK etc.).
  std::function<std::optional<std::string>(const char* name)> getenv;

  // cfg_set calls run one at a time so cfg.json is never written by two at once.
  std::mutex cfg_write_mu;
  // Under cfg_write_mu: cfg.json was there at start-up but did not read, so its
  // bytes are kept as cfg.json.bad before the first rewrite.
  bool cfg_file_unread = false;

  // What a sync run calls to do its work (tests put their own).
  SyncEngine sync_engine;
  // The sync scheduler's loop (app/sync.hpp); last, so it stops first.
  std::shared_ptr<SyncScheduler> scheduler;
  // One self-update install at a time.
  UpdateGate update_gate;

  // A copy of the current settings.
  Settings settings() const;
  // Where the commands register their tasks (core/task/job_context.hpp).
  TaskHome task_home();
};

// Reads cfg.json (a regular file of sane size only); anything unreadable
// gives the defaults. `unread`, when given, tells whether something was at
// the name that did not read (a missing file is not that).
Settings load_settings_file(const std::filesystem::path& file, bool* unread = nullptr);
// Reads sync.json the same way; anything unreadable gives no pairs.
std::vector<Pair> load_pairs_file(const std::filesystem::path& file, bool* unread = nullptr);

// Writes cfg.json so that a reader sees the old or the new text, never a torn one.
Result<void> save_settings_file(const std::filesystem::path& file, const Settings& cfg);
// cfg_set's write, under cfg_write_mu: before the first rewrite of a cfg.json
// that did not read at start-up, its bytes are kept as "cfg.json.bad"; when
// they cannot be kept, the file is left as it is and the write fails.
Result<void> store_settings(App& app, const Settings& cfg);

// The compact JSON object of the settings (boot and cfg_set replies).
nlohmann::ordered_json settings_json(const Settings& cfg);

// Start-up. Fails only with the stops of start-up ("http").
Result<std::shared_ptr<App>> app_setup(const AppEnv& env);

}  // namespace brimvale
