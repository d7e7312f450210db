#include "app/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/km/session.hpp"
#include "core/lib/names.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

constexpr const char* kAppIdentifier = "vn.kelmora.brimvale";

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

}  // namespace

Settings App::settings() const {
  std::shared_lock lock(cfg_mu);
  return settings_clone(cfg);
}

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

std::filesystem::path choose_data_dir(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  auto xdg = getenv("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg) / kAppIdentifier;
  }
  auto home = getenv("HOME");
  if (home && !home->empty() && (*home)[0] == '/') {
    return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  }
  // No per-user folder can be named: a private folder under the shared
  // temporary folder. private_dir refuses one that another user could own.
  auto tmp = getenv("TMPDIR");
  std::filesystem::path base = (tmp && !tmp->empty()) ? std::filesystem::path(*tmp)
                                                      : std::filesystem::path("/tmp");
  return base / "Brimvale";
}

Settings load_settings_file(const std::filesystem::path& file) {
  auto text = read_whole(file);
  if (!text) return settings_default();
  auto s = settings_from_text(*text);
  if (!s) return settings_default();
  return *s;
}

std::vector<Pair> load_pairs_file(const std::filesystem::path& file) {
  auto text = read_whole(file);
  if (!text) return {};
  return pairs_from_text(*text);
}

nlohmann::ordered_json settings_json(const Settings& cfg) { return json::Codec<Settings>::write(cfg); }

Result<std::shared_ptr<App>> app_setup(const AppEnv& env) {
  auto app = std::make_shared<App>();
  app->clock = env.clock ? env.clock : &Clock::system();
  app->getenv = env.getenv;
  app->secrets = env.secrets;

  // 1–2. The data folder and its "sync" sub-folder (failure ignored).
  app->data_dir = choose_data_dir(env.getenv);
  if (app->data_dir.filename() == "Brimvale") {
    // Under the shared temporary folder another user could have made the
    // folder first and planted settings (a server of theirs would receive the
    // session). Use it only when it is ours alone.
    auto ok = make_private_dir(app->data_dir);
    if (!ok) return fail(ok.error());
  }
  std::error_code ec;
  std::filesystem::create_directories(app->data_dir / "sync", ec);

  // 3–5. Settings, the server override, normalisation.
  Settings cfg = load_settings_file(app->data_dir / "cfg.json");
  if (auto server = env.getenv("BRIMVALE_SERVER"); server && valid_utf8(*server)) {
    cfg.server = *server;
  }
  settings_normalize(cfg);
  app->cfg = cfg;

  // 6. Sync pairs.
  app->pairs = load_pairs_file(app->data_dir / "sync.json");

  // 7–9. The HTTP client inside the account client, then the stored session.
  auto http = HttpClient::create(HttpClientOptions{});
  if (!http) return fail("http");
  app->account = std::make_shared<AccountClient>(cfg.server, *http, *app->clock);
  if (app->secrets) {
    restore_session(*app->account, *app->secrets);
  } else {
    app->account->set_session(std::nullopt);
  }

  // 10. The task registry.
  app->jobs = std::make_shared<TaskList>(cfg.max_tasks, *app->clock);

  // 12. The sync scheduler starts here once folder synchronisation exists.

  return app;
}

}  // namespace brimvale
