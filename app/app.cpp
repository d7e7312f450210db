#include "app/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/sweep.hpp"
#include "app/sync.hpp"
#include "core/google/client.hpp"
#include "core/km/session.hpp"
#include "core/sync/run_sync.hpp"
#include "core/lib/names.hpp"
#include "platform/os/dirs.hpp"
#include "platform/os/files.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

constexpr const char* kAppIdentifier = "vn.kelmora.brimvale";
// The data folder's name under the shared temporary folder, when no per-user
// folder can be named.
constexpr const char* kTempDataName = "Brimvale";

// Stored files are read only when they are regular files of sane size: a
// folder, a FIFO, a link to a device or a huge file at the name reads as
// unreadable rather than stopping, hanging or flooding start-up.
std::optional<std::string> read_stored(const std::filesystem::path& file) {
  auto text = read_file_capped(file, kStoredFileMaxBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Something is at the name (of whatever kind), not just nothing.
bool something_at(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

Settings App::settings() const {
  std::shared_lock lock(cfg_mu);
  return settings_clone(cfg);
}

TaskHome App::task_home() { return TaskHome{*jobs, cfg_mu, cfg, google}; }

AppEnv AppEnv::from_process() {
  AppEnv env;
  env.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  env.secrets = system_secret_store();
  env.clock = &Clock::system();
  return env;
}

Settings load_settings_file(const std::filesystem::path& file, bool* unread) {
  if (unread) *unread = false;
  auto text = read_stored(file);
  auto s = text ? settings_from_text(*text) : fail("unreadable");
  if (s) return *s;
  if (unread) *unread = something_at(file);
  return settings_default();
}

std::vector<Pair> load_pairs_file(const std::filesystem::path& file, bool* unread) {
  if (unread) *unread = false;
  auto text = read_stored(file);
  auto pairs = text ? read_pairs_text(*text) : fail("unreadable");
  if (pairs) return std::move(*pairs);
  if (unread) *unread = something_at(file);
  return {};
}

Result<void> store_settings(App& app, const Settings& cfg) {
  const auto file = app.data_dir / "cfg.json";
  if (app.cfg_file_unread) {
    // What did not read may still matter to the user (a hand edit gone wrong).
    if (auto kept = keep_aside(file, app.data_dir / "cfg.json.bad"); !kept) return kept;
    app.cfg_file_unread = false;
  }
  return save_settings_file(file, cfg);
}

nlohmann::ordered_json settings_json(const Settings& cfg) { return json::Codec<Settings>::write(cfg); }

Result<std::shared_ptr<App>> app_setup(const AppEnv& env) {
  auto http = HttpClient::create(HttpClientOptions{});
  if (!http) return fail(Error::wrap("http", http.error()));
  auto app = std::make_shared<App>(std::move(*http));
  app->clock = env.clock ? env.clock : &Clock::system();
  app->getenv = env.getenv;
  app->secrets = env.secrets;

  // 1–2. The data folder and its "sync" sub-folder (failure ignored).
  // A data folder that another user owns or may write could hold a planted
  // cfg.json pointing the session at a server of theirs: it is used only when
  // it is ours alone (platform/os/dirs).
  auto data_dir = open_data_dir(env.getenv, kAppIdentifier, kTempDataName);
  if (!data_dir) return fail(data_dir.error());
  app->data_dir = std::move(*data_dir);
  std::error_code ec;
  std::filesystem::create_directories(app->data_dir / "sync", ec);

  // 3–5. Settings, the server override, normalisation.
  Settings cfg = load_settings_file(app->data_dir / "cfg.json", &app->cfg_file_unread);
  if (auto server = env.getenv("BRIMVALE_SERVER"); server && valid_utf8(*server)) {
    cfg.server = *server;
  }
  settings_normalize(cfg);
  app->cfg = cfg;

  // 6. Sync pairs.
  app->pairs = load_pairs_file(app->data_dir / "sync.json", &app->pairs_file_bad);

  // 7–9. The account client on the process's HTTP client (made first, above),
  // then the stored session.
  app->account = std::make_shared<AccountClient>(cfg.server, app->http, *app->clock);
  if (app->secrets) {
    restore_session(*app->account, *app->secrets);
  } else {
    app->account->set_session(std::nullopt);
  }

  // The Google services every command, job and sync run makes its clients
  // from: the same HTTP client, the account client's token broker, and the
  // base addresses, read here once.
  app->google = google_services(app->http, app->account, google_bases_from_env(env.getenv), *app->clock);

  // 10. The task registry.
  app->jobs = std::make_shared<TaskList>(cfg.max_tasks, *app->clock);

  // 11. The sync engine a run calls.
  app->sync_engine = run_sync;

  // What killed runs of the program left behind (in the background).
  if (env.sweep_leftovers) start_leftover_sweep(*app);

  // 12. The sync scheduler, whose first pass comes 20 s from now.
  if (env.sync_scheduler) start_sync_scheduler(app);

  return app;
}

}  // namespace brimvale
