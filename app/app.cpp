#include "app/app.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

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

}  // namespace

std::string instance_bus_id(const std::function<std::optional<std::string>(const char* name)>& getenv) {
  const DataDirChoice chosen = choose_data_dir(getenv, kAppIdentifier, kTempDataName);
  const struct passwd* pw = ::getpwuid(::geteuid());
  const std::filesystem::path own =
      pw && pw->pw_dir ? std::filesystem::path(pw->pw_dir) / ".local" / "share" / kAppIdentifier : std::filesystem::path();
  const std::filesystem::path at = chosen.path.lexically_normal();
  if (!chosen.under_shared_temp && !own.empty() && at == own.lexically_normal()) return kAppIdentifier;
  // FNV-1a: the same mark in every build of the program.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : at.native()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{}.d{:016x}", kAppIdentifier, h);
}

TaskHome App::task_home() { return TaskHome{*tasks, settings(), google}; }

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
  // it is ours alone; a folder of ours that others could write is closed
  // again, and said so (platform/os/dirs).
  auto data_dir = open_data_dir(env.getenv, kAppIdentifier, kTempDataName,
                                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (!data_dir) return fail(data_dir.error());
  app->data_dir = std::move(*data_dir);
  // Two programs on one folder would each save their whole lists of pairs
  // and settings over the other's, and each be told it went well.
  if (auto lock = lock_folder(app->data_dir); lock) {
    if (!*lock) return fail(fmt::format("Brimvale khác đang dùng thư mục dữ liệu {}.", app->data_dir.string()));
    app->data_lock = std::move(**lock);
  }
  std::error_code ec;
  std::filesystem::create_directories(app->data_dir / "sync", ec);

  // 3–5. Settings, the server override, normalisation.
  Settings cfg = app->config.load(app->data_dir / "cfg.json");
  if (auto server = env.getenv("BRIMVALE_SERVER"); server && valid_utf8(*server)) {
    cfg.server = *server;
  }
  settings_normalize(cfg);
  app->config.set(cfg);

  // 6. Sync pairs.
  app->pairs.load(app->data_dir / "sync.json");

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
  app->tasks = std::make_shared<TaskList>(cfg.max_tasks, *app->clock);

  // 11. The sync engine a run calls.
  app->sync_engine = run_sync;

  // What killed runs of the program left behind (in the background).
  if (env.sweep_leftovers) start_leftover_sweep(*app);

  // 12. The sync scheduler, whose first pass comes 20 s from now.
  if (env.sync_scheduler) start_sync_scheduler(app);

  return app;
}

}  // namespace brimvale
