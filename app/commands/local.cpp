// The local-machine commands: reveal, local_mkdir and rar_found answer on the
// main thread; local_ls, volumes, pick and measure run their work as one job on
// the blocking pool and answer when it ends. The work itself is in app/local.
#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/local/local_ls.hpp"
#include "app/local/make_folder.hpp"
#include "app/local/measure.hpp"
#include "app/local/pick.hpp"
#include "app/local/reveal.hpp"
#include "app/local/volumes.hpp"
#include "core/pack/find_rar.hpp"
#include "core/lib/scan_local.hpp"
#include "platform/runtime/blocking.hpp"

namespace brimvale {

namespace {

using ojson = nlohmann::ordered_json;

std::optional<std::string> app_env(const App& app, const char* name) {
  return app.getenv ? app.getenv(name) : std::nullopt;
}

// $HOME, else the password database's entry for this user.
std::string home_folder(const App& app) {
  if (auto home = app_env(app, "HOME"); home && !home->empty()) return *home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

CommandResult cmd_reveal(CommandCtx& ctx) {
  auto path = ctx.args.text("path");
  if (!path) return fail(path.error());
  auto r = reveal_path(ctx.host, *path);
  if (!r) return fail(r.error());
  return ojson(nullptr);
}

namespace {

struct LocalMkdirCall {
  std::string parent, name;
};
inline auto json_record(json::Tag<LocalMkdirCall>) {
  return json::record<LocalMkdirCall>("LocalMkdirCall", json::required("parent", &LocalMkdirCall::parent),
                                      json::required("name", &LocalMkdirCall::name));
}

}  // namespace

CommandResult cmd_local_mkdir(CommandCtx& ctx) {
  auto call = ctx.args.record<LocalMkdirCall>();
  if (!call) return fail(call.error());
  auto made = make_local_folder(call->parent, call->name);
  if (!made) return fail(made.error());
  return ojson(*made);
}

CommandResult cmd_rar_found(CommandCtx& ctx) {
  // Probes the path of the settings as they are now (a copy).
  const std::optional<std::filesystem::path> rar = find_rar(ctx.app->settings().rar_path);
  if (!rar) return ojson(nullptr);
  return ojson(text_from_bytes(rar->native()));
}

CommandResult cmd_local_ls(CommandCtx& ctx) {
  auto path = ctx.args.text("path");
  if (!path) return fail(path.error());
  auto job = spawn_blocking("read_local_dir", [p = *path] { return read_local_dir(p); });
  auto done = job.wait(CancelToken());
  if (!done) return fail(done.error());
  if (!*done) return fail(done->error());
  return json::to_json(**done);
}

CommandResult cmd_volumes(CommandCtx& ctx) {
  auto job = spawn_blocking("list_volumes", [home = home_folder(*ctx.app)] { return list_volumes(home); });
  auto done = job.wait(CancelToken());
  // A job that ended abnormally lists nothing rather than failing the page's start-up view.
  if (!done) return ojson::array();
  return json::to_json(*done);
}

namespace {

struct PickCall {
  std::string kind;
  std::optional<std::string> title;
};
inline auto json_record(json::Tag<PickCall>) {
  return json::record<PickCall>("PickCall", json::required("kind", &PickCall::kind),
                                json::defaulted("title", &PickCall::title));
}

}  // namespace

CommandResult cmd_pick(CommandCtx& ctx) {
  auto call = ctx.args.record<PickCall>();
  if (!call) return fail(call.error());
  if (auto answer = test_pick_answer(app_env(*ctx.app, "BRIMVALE_TEST_PICK"))) return json::to_json(*answer);
  Host& host = ctx.host;
  auto job = spawn_blocking("run_pick_dialog", [&host, k = pick_kind(call->kind), t = call->title.value_or("")] {
    return run_pick_dialog(host, k, t);
  });
  auto done = job.wait(CancelToken());
  if (!done) return fail(done.error());
  return json::to_json(*done);
}

CommandResult cmd_measure(CommandCtx& ctx) {
  auto paths = ctx.args.texts("paths");
  if (!paths) return fail(paths.error());
  auto job = spawn_blocking("measure_paths", [p = std::move(*paths)] { return measure_paths(p); });
  auto done = job.wait(CancelToken());
  MeasureTotal t = done ? *done : MeasureTotal{};
  return ojson::array({t.files, t.bytes});
}

}  // namespace brimvale
