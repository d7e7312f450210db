// share_info, share_perm and share_set: the sharing dialog's commands. Each
// builds the client of account `k` and runs its Drive requests one after
// another while the page waits; a failure is returned as it stands for the
// dispatcher to word (a lost sign-in marked).
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/id_list.hpp"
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

// The commands' arguments, one record each (keys read in this order).
struct ShareInfoCall {
  std::string k, id;
};
inline auto json_record(json::Tag<ShareInfoCall>) {
  return json::record<ShareInfoCall>("ShareInfoCall", json::required("k", &ShareInfoCall::k),
                                     json::required("id", &ShareInfoCall::id));
}

struct SharePermCall {
  std::string k, id, pid, role;
};
inline auto json_record(json::Tag<SharePermCall>) {
  return json::record<SharePermCall>("SharePermCall", json::required("k", &SharePermCall::k),
                                     json::required("id", &SharePermCall::id),
                                     json::required("pid", &SharePermCall::pid),
                                     json::required("role", &SharePermCall::role));
}

struct ShareSetCall {
  std::string k;
  std::vector<std::string> ids;
  ShareReq rq;
};
inline auto json_record(json::Tag<ShareSetCall>) {
  return json::record<ShareSetCall>("ShareSetCall", json::required("k", &ShareSetCall::k),
                                    json::required("ids", &ShareSetCall::ids), json::required("rq", &ShareSetCall::rq));
}

}  // namespace

CommandResult cmd_share_info(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto call = ctx.args.record<ShareInfoCall>();
  if (!call) return fail(call.error());
  if (auto st = check_id(call->id); !st) return fail(st.error());
  return share_info_reply(google_client_new(app.google, call->k), call->id);
}

CommandResult cmd_share_perm(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto call = ctx.args.record<SharePermCall>();
  if (!call) return fail(call.error());
  if (auto st = check_id(call->id); !st) return fail(st.error());
  if (call->pid.empty()) return fail("Thiếu mã quyền chia sẻ");
  const GoogleClient client = google_client_new(app.google, call->k);
  // An empty role takes the person's access away.
  Result<void> changed = call->role.empty()
                             ? delete_permission(client, call->id, call->pid, CancelToken())
                             : update_permission(client, call->id, call->pid, call->role, CancelToken());
  if (!changed) return fail(std::move(changed.error()));
  return share_info_reply(client, call->id);
}

CommandResult cmd_share_set(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto call = ctx.args.record<ShareSetCall>();
  if (!call) return fail(std::move(call.error()));

  auto invitations = check_share_request(call->ids, call->rq);
  if (!invitations) return fail(invitations.error());
  const GoogleClient client = google_client_new(app.google, call->k);
  const std::vector<ShareResult> results =
      share_items(client, call->ids, call->rq, *invitations, CancelToken());
  for (const ShareResult& r : results) {
    if (r.err.empty()) return json::to_json(results);
  }
  // Every item failed: the first one's text, so a lost sign-in reaches the page as such.
  return fail(results.front().err);
}

}  // namespace brimvale
