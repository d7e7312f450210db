// share_info, share_perm and share_set: the sharing dialog's commands. Each
// builds the client of account `k` and runs its Drive requests one after
// another while the page waits; a failure is returned as it stands for the
// dispatcher to word (a lost sign-in marked).
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/file_manager.hpp"
#include "app/share/share_set.hpp"
#include "core/google/permissions.hpp"
#include "core/google/share_info.hpp"

namespace brimvale {

namespace {

CommandResult share_info_reply(const GoogleClient& client, const std::string& id) {
  auto info = get_share_info(client, id, CancelToken());
  if (!info) return fail(std::move(info.error()));
  return share_info_to_json(*info);
}

}  // namespace

CommandResult cmd_share_info(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto k = ctx.args.text("k");
  if (!k) return fail(k.error());
  auto id = ctx.args.text("id");
  if (!id) return fail(id.error());
  if (auto st = check_id(*id); !st) return fail(st.error());
  return share_info_reply(google_client_new(app.google, *k), *id);
}

CommandResult cmd_share_perm(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto k = ctx.args.text("k");
  if (!k) return fail(k.error());
  auto id = ctx.args.text("id");
  if (!id) return fail(id.error());
  auto pid = ctx.args.text("pid");
  if (!pid) return fail(pid.error());
  auto role = ctx.args.text("role");
  if (!role) return fail(role.error());
  if (auto st = check_id(*id); !st) return fail(st.error());
  if (pid->empty()) return fail("Thiếu mã quyền chia sẻ");
  const GoogleClient client = google_client_new(app.google, *k);
  // An empty role takes the person's access away.
  Result<void> changed = role->empty() ? delete_permission(client, *id, *pid, CancelToken())
                                       : update_permission(client, *id, *pid, *role, CancelToken());
  if (!changed) return fail(std::move(changed.error()));
  return share_info_reply(client, *id);
}

CommandResult cmd_share_set(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto k = ctx.args.text("k");
  if (!k) return fail(k.error());
  auto ids = ctx.args.texts("ids");
  if (!ids) return fail(ids.error());
  auto req = ctx.args.get<ShareReq>("rq");
  if (!req) return fail(std::move(req.error()));

  auto invitations = check_share_request(*ids, *req);
  if (!invitations) return fail(invitations.error());
  const GoogleClient client = google_client_new(app.google, *k);
  const std::vector<ShareResult> results = share_items(client, *ids, *req, *invitations, CancelToken());
  for (const ShareResult& r : results) {
    if (r.err.empty()) return json::to_json(results);
  }
  // Every item failed: the first one's text, so a lost sign-in reaches the page as such.
  return fail(results.front().err);
}

}  // namespace brimvale
