// albums: the Photos albums this program made for one Google account (the
// destination picker's album choice).
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/google/albums.hpp"

namespace brimvale {

CommandResult cmd_albums(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto k = ctx.args.text("k");
  if (!k) return fail(k.error());
  const GoogleClient client = google_client_new(app.google, *k);
  auto list = albums(client, CancelToken());
  if (!list) return fail(std::move(list.error()));
  return json::to_json(*list);
}

}  // namespace brimvale
