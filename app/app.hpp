// App: the program's shared state, one per process, and its start-up.
//
// `app_setup` builds App from its inputs (environment, credential store,
// clock), so the window, the headless driver and the tests build the same
// thing. Start-up writes no file: it only creates the data folder's "sync"
// sub-folder.
//
// Guards: the settings (`config`), the sync pairs (`pairs`), `account` and
// `tasks` guard their own state (app/stores.hpp, core/task/task.hpp), and so
// does `sync_runs` (app/sync_runs.hpp); `quitting` atomic; `http`, `google` and
// `update_gate` are set up once and shared as they are. Lock order: the
// running-sync list before the pairs' and the task list's own locks, the task
// list before a task's own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/stores.hpp"
#include "app/sync_runs.hpp"
#include "core/google/client.hpp"
#include "core/km/account_client.hpp"
#include "core/lib/settings.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/pair.hpp"
#include "core/task/job_context.hpp"
#include "core/task/task.hpp"
#include "core/update/install.hpp"
#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "platform/os/secret_store.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/mutex.hpp"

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
  std::shared_ptr<TaskList> tasks;

  // The settings in force and cfg.json.
  SettingsStore config;
  // The sync pairs and sync.json.
  PairStore pairs;

  // The sync runs in progress.
  SyncRuns sync_runs;

  std::atomic<bool> quitting{false};

  // The lock on the data folder, held for the life of the process: one
  // program per data folder (empty when the folder cannot be opened, where
  // nothing can be saved either).
  UniqueFd data_lock;

  // The sign-in the last `login_poll` took into use. Polls of its device code
  // that come after (the page may have sent them before the answer came) get
  // the same account and store nothing again, while its session is held.
  struct AnsweredSignIn {
    std::string dc;
    std::string session;
    nlohmann::ordered_json me;
  };
  // One `login_poll` at a time, held across its calls to the server.
  Mutex sign_in_mu;
  std::optional<AnsweredSignIn> answered_sign_in GUARDED_BY(sign_in_mu);

  Clock* clock = &Clock::system();
  std::shared_ptr<SecretStore> secrets;
  // Process environment as start-up saw it (commands read BRIMVALE_TEST_PICK etc.).
  std::function<std::optional<std::string>(const char* name)> getenv;

  // What a sync run calls to do its work (tests put their own).
  SyncEngine sync_engine;
  // The sync scheduler's loop (app/sync.hpp); last, so it stops first.
  std::shared_ptr<SyncScheduler> scheduler;
  // One self-update install at a time.
  UpdateGate update_gate;

  // A copy of the current settings.
  Settings settings() const { return config.get(); }
  // Where the commands register their tasks (core/task/job_context.hpp), with
  // the settings as they are now.
  TaskHome task_home();
};

// The compact JSON object of the settings (boot and cfg_set replies).
nlohmann::ordered_json settings_json(const Settings& cfg);

// Start-up. Fails only with the stops of start-up: "http", a data folder that
// is not safe to use (platform/os/dirs), and another process holding the data
// folder ("Brimvale khác đang dùng thư mục dữ liệu {}.").
Result<std::shared_ptr<App>> app_setup(const AppEnv& env);

// The name the program's window is known by on the session bus, for the data
// folder `getenv` leads to: the application id itself for the user's own
// data folder, and for any other folder the id with a mark of that folder
// (so a test's program never hands over to the user's).
std::string instance_bus_id(const std::function<std::optional<std::string>(const char* name)>& getenv);

}  // namespace brimvale
