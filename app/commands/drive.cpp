// The Drive file manager: fm_list, drive_ls, drive_mkdir, drive_quota,
// fm_trash, fm_restore, fm_star, fm_rename, fm_delete, fm_empty_trash,
// fm_copy and fm_move.
//
// Each body reads its arguments as one record (keys in the record's order),
// runs its own checks before any request, builds the client of `k`, and sends
// its requests one after another. A failure is returned as it stands: the dispatcher words it (and
// marks a lost sign-in).
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/id_list.hpp"
#include "app/drive/views.hpp"
#include "core/google/about.hpp"
#include "core/google/copy_tree.hpp"
#include "core/google/folders.hpp"
#include "core/google/list.hpp"
#include "core/google/meta.hpp"
#include "core/google/parents.hpp"
#include "core/google/trash.hpp"
#include "platform/text.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

namespace {

using Body = CommandResult;

// The file-manager commands answer no task: nothing can call them off.
const CancelToken kNoCancel;

GoogleClient drive_client(const App& app, std::string_view k) {
  return google_client_new(app.google, k);
}

Body listing_reply(Result<Listing> listed) {
  if (!listed) return fail(std::move(listed.error()));
  return items_to_json(listed->items);
}

// The arguments of the commands, one record each (keys read in this order).
struct IdCall {  // fm_trash, fm_restore, fm_delete
  std::string k;
  std::vector<std::string> ids;
};
inline auto json_record(json::Tag<IdCall>) {
  return json::record<IdCall>("IdCall", json::required("k", &IdCall::k), json::required("ids", &IdCall::ids));
}

struct StarCall {
  std::string k;
  std::vector<std::string> ids;
  bool on = false;
};
inline auto json_record(json::Tag<StarCall>) {
  return json::record<StarCall>("StarCall", json::required("k", &StarCall::k), json::required("ids", &StarCall::ids),
                                json::required("on", &StarCall::on));
}

struct RenameCall {
  std::string k, id, name;
};
inline auto json_record(json::Tag<RenameCall>) {
  return json::record<RenameCall>("RenameCall", json::required("k", &RenameCall::k),
                                  json::required("id", &RenameCall::id), json::required("name", &RenameCall::name));
}

struct ListCall {  // fm_list
  std::string k, view, id, q;
};
inline auto json_record(json::Tag<ListCall>) {
  return json::record<ListCall>("ListCall", json::required("k", &ListCall::k), json::required("view", &ListCall::view),
                                json::required("id", &ListCall::id), json::required("q", &ListCall::q));
}

struct BrowseCall {  // drive_ls
  std::string k, id;
  bool dirs = false;
};
inline auto json_record(json::Tag<BrowseCall>) {
  return json::record<BrowseCall>("BrowseCall", json::required("k", &BrowseCall::k),
                                  json::required("id", &BrowseCall::id), json::required("dirs", &BrowseCall::dirs));
}

struct MkdirCall {
  std::string k, parent, name;
};
inline auto json_record(json::Tag<MkdirCall>) {
  return json::record<MkdirCall>("MkdirCall", json::required("k", &MkdirCall::k),
                                 json::required("parent", &MkdirCall::parent), json::required("name", &MkdirCall::name));
}

struct MoveArgs {  // fm_copy, fm_move
  std::string k;
  std::vector<std::string> ids;
  std::string to;
};
inline auto json_record(json::Tag<MoveArgs>) {
  return json::record<MoveArgs>("MoveArgs", json::required("k", &MoveArgs::k), json::required("ids", &MoveArgs::ids),
                                json::required("to", &MoveArgs::to));
}

// An id-list call with its ids checked.
template <class Call>
Result<Call> id_call(CommandCtx& ctx) {
  auto call = ctx.args.record<Call>();
  if (!call) return fail(std::move(call.error()));
  if (auto st = check_ids(call->ids); !st) return fail(std::move(st.error()));
  return call;
}

Body fm_trash(CommandCtx& ctx) {
  auto call = id_call<IdCall>(ctx);
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) { return trash_file(client, id, kNoCancel); });
}

Body fm_restore(CommandCtx& ctx) {
  auto call = id_call<IdCall>(ctx);
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) -> Result<void> {
    Result<Item> item = update_file(client, id, nlohmann::json{{"trashed", false}}, "", kNoCancel);
    if (!item) return fail(std::move(item.error()));
    return {};
  });
}

Body fm_star(CommandCtx& ctx) {
  auto call = id_call<StarCall>(ctx);
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) -> Result<void> {
    Result<Item> item = update_file(client, id, nlohmann::json{{"starred", call->on}}, "", kNoCancel);
    if (!item) return fail(std::move(item.error()));
    return {};
  });
}

Body fm_rename(CommandCtx& ctx) {
  auto call = ctx.args.record<RenameCall>();
  if (!call) return fail(std::move(call.error()));
  if (auto st = check_id(call->id); !st) return fail(std::move(st.error()));
  const std::string trimmed(trim_white_space(call->name));
  if (trimmed.empty()) return fail("Hãy nhập tên mới");
  if (trimmed.find_first_of("/\\") != std::string::npos) return fail("Tên không được chứa dấu / hoặc \\");
  const GoogleClient client = drive_client(*ctx.app, call->k);
  Result<Item> item = update_file(client, call->id, nlohmann::json{{"name", trimmed}}, "", kNoCancel);
  if (!item) return fail(std::move(item.error()));
  return item_to_json(*item);
}

Body fm_delete(CommandCtx& ctx) {
  auto call = id_call<IdCall>(ctx);
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  // Only what the trash holds may go for ever: every id must be listed there
  // (byte for byte) before anything is deleted.
  Result<Listing> trash = list_files(client, "trashed=true", "modifiedTime desc", 5000, kNoCancel);
  if (!trash) return fail(std::move(trash.error()));
  std::vector<std::string> trashed;
  for (const Item& i : trash->items) trashed.push_back(i.id);
  std::sort(trashed.begin(), trashed.end());
  for (const std::string& id : call->ids) {
    if (!std::binary_search(trashed.begin(), trashed.end(), id)) {
      return fail("Chỉ xoá vĩnh viễn được các mục đang ở trong thùng rác");
    }
  }
  return run_items(call->ids, [&](const std::string& id) { return delete_file(client, id, kNoCancel); });
}

Body fm_empty_trash(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  const GoogleClient client = drive_client(*ctx.app, *k);
  if (auto done = empty_trash(client, kNoCancel); !done) return fail(std::move(done.error()));
  return ojson(nullptr);
}

Body fm_list(CommandCtx& ctx) {
  auto call = ctx.args.record<ListCall>();
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  const std::string_view search = trim_white_space(call->q);
  if (call->view == "search" && search.empty()) return ojson::array();
  if (auto row = view_query(call->view, search)) {
    return listing_reply(list_files(client, row->q, row->orderBy, row->cap, kNoCancel));
  }
  return listing_reply(list_children(client, call->id.empty() ? "root" : call->id, false, kNoCancel));
}

Body drive_ls(CommandCtx& ctx) {
  auto call = ctx.args.record<BrowseCall>();
  if (!call) return fail(std::move(call.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  Result<Listing> listed = list_children(client, call->id.empty() ? "root" : call->id, call->dirs, kNoCancel);
  if (!listed) return fail(std::move(listed.error()));
  sort_for_browser(listed->items);
  return items_to_json(listed->items);
}

Body drive_mkdir(CommandCtx& ctx) {
  auto call = ctx.args.record<MkdirCall>();
  if (!call) return fail(std::move(call.error()));
  const std::string_view trimmed = trim_white_space(call->name);
  if (trimmed.empty()) return fail("Hãy nhập tên thư mục");
  const GoogleClient client = drive_client(*ctx.app, call->k);
  Result<std::string> made =
      create_folder(client, trimmed, call->parent.empty() ? "root" : call->parent, kNoCancel);
  if (!made) return fail(std::move(made.error()));
  return ojson(*made);
}

Body drive_quota(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  const GoogleClient client = drive_client(*ctx.app, *k);
  Result<nlohmann::json> about = get_storage_quota(client, kNoCancel);
  if (!about) return fail(std::move(about.error()));
  const auto [usage, limit] = read_quota(*about);
  return ojson::array({usage, limit});
}

// fm_copy and fm_move: k, ids, to; the destination ("root" when `to` is
// empty) must not be one of the items or lie below one of them.
struct MoveCall {
  MoveArgs call;
  std::string dest;
  GoogleClient client;
};

Result<MoveCall> move_call(CommandCtx& ctx, std::string_view refusal) {
  auto call = id_call<MoveArgs>(ctx);
  if (!call) return fail(std::move(call.error()));
  std::string dest = call->to.empty() ? std::string("root") : call->to;
  MoveCall m{std::move(*call), std::move(dest), {}};
  m.client = drive_client(*ctx.app, m.call.k);
  Result<bool> inside = is_inside(m.client, m.dest, m.call.ids, kNoCancel);
  if (!inside) return fail(std::move(inside.error()));
  if (*inside) return fail(std::string(refusal));
  return m;
}

Body fm_move(CommandCtx& ctx) {
  auto m = move_call(ctx, "Không thể chuyển thư mục vào chính nó hoặc thư mục con của nó");
  if (!m) return fail(std::move(m.error()));
  return run_items(m->call.ids, [&](const std::string& id) -> Result<void> {
    Result<std::vector<std::string>> parents = get_parents(m->client, id, kNoCancel);
    if (!parents) return fail(std::move(parents.error()));
    Result<Item> item = move_file(m->client, id, m->dest, *parents, kNoCancel);
    if (!item) return fail(std::move(item.error()));
    return {};
  });
}

Body fm_copy(CommandCtx& ctx) {
  auto m = move_call(ctx, "Không thể chép thư mục vào chính nó hoặc thư mục con của nó");
  if (!m) return fail(std::move(m.error()));
  // Drive names the top folder by its real id in parents, never by "root":
  // learn that id once, so a copy beside its original at the top is named
  // like one anywhere else.
  std::optional<std::string> dest_id;
  if (m->dest != "root") dest_id = m->dest;
  return run_items(m->call.ids, [&](const std::string& id) -> Result<void> {
    Result<Item> item = get_file(m->client, id, kNoCancel);
    if (!item) return fail(std::move(item.error()));
    Result<std::vector<std::string>> parents = get_parents(m->client, id, kNoCancel);
    if (!parents) return fail(std::move(parents.error()));
    if (!dest_id) {
      Result<Item> root = get_file(m->client, "root", kNoCancel);
      if (!root) return fail(std::move(root.error()));
      dest_id = root->id;
    }
    const bool beside = std::find(parents->begin(), parents->end(), *dest_id) != parents->end();
    const std::string name = beside ? copy_name(item->name) : item->name;
    Result<std::uint64_t> copied = drive_copy_tree(m->client, *item, m->dest, name, kNoCancel);
    if (!copied) return fail(std::move(copied.error()));
    return {};
  });
}

}  // namespace

CommandResult cmd_fm_trash(CommandCtx& ctx) { return fm_trash(ctx); }
CommandResult cmd_fm_restore(CommandCtx& ctx) { return fm_restore(ctx); }
CommandResult cmd_fm_star(CommandCtx& ctx) { return fm_star(ctx); }
CommandResult cmd_fm_rename(CommandCtx& ctx) { return fm_rename(ctx); }
CommandResult cmd_fm_delete(CommandCtx& ctx) { return fm_delete(ctx); }
CommandResult cmd_fm_empty_trash(CommandCtx& ctx) { return fm_empty_trash(ctx); }
CommandResult cmd_fm_list(CommandCtx& ctx) { return fm_list(ctx); }
CommandResult cmd_drive_ls(CommandCtx& ctx) { return drive_ls(ctx); }
CommandResult cmd_drive_mkdir(CommandCtx& ctx) { return drive_mkdir(ctx); }
CommandResult cmd_drive_quota(CommandCtx& ctx) { return drive_quota(ctx); }
CommandResult cmd_fm_copy(CommandCtx& ctx) { return fm_copy(ctx); }
CommandResult cmd_fm_move(CommandCtx& ctx) { return fm_move(ctx); }

}  // namespace brimvale
