// boot, tasks, open_url and quit: the commands the dispatcher answers itself.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/quit.hpp"
#include "core/build_config.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

CommandResult cmd_boot(CommandCtx& ctx) {
  App& app = *ctx.app;
  bool signed_in = app.account->signed_in();
  Settings cfg = app.settings();
  ojson out = ojson::object();
  out["ver"] = build::app_version;
  out["signed"] = signed_in;
  out["cfg"] = settings_json(cfg);
  // The page's own word for the system it runs on.
  out["os"] = "linux";
  return out;
}

// Every task's row, newest first; advances each speed sample.
CommandResult cmd_tasks(CommandCtx& ctx) { return json::to_json(ctx.app->tasks->views()); }

CommandResult cmd_open_url(CommandCtx& ctx) {
  auto url = ctx.args.text("url");
  if (!url) return fail(url.error());
  // Only web links, compared byte for byte: nothing else reaches the opener.
  if (!url->starts_with("https://") && !url->starts_with("http://")) {
    return fail("Liên kết không hợp lệ");
  }
  auto r = ctx.host.open_uri(*url);
  if (!r) return fail(r.error());
  return ojson(nullptr);
}

CommandResult cmd_quit(CommandCtx& ctx) {
  quit_app(*ctx.app, ctx.host);
  return ojson(nullptr);
}

}  // namespace brimvale
