// The Drive file manager: fm_list, drive_ls, drive_mkdir, drive_quota,
// fm_trash, fm_restore, fm_star, fm_rename, fm_delete, fm_empty_trash,
// fm_copy and fm_move.
//
// Each body decodes its arguments in order, runs its own checks before any
// request, builds the client of `k`, and sends its requests one after
// another. A failure is returned as it stands: the dispatcher words it (and
// marks a lost sign-in).
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/file_manager.hpp"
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

// k and ids, checked: the start of every id-list command.
struct IdCall {
  std::string k;
  std::vector<std::string> ids;
};

Result<IdCall> id_call(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  auto ids = ctx.args.texts("ids");
  if (!ids) return fail(std::move(ids.error()));
  return IdCall{std::move(*k), std::move(*ids)};
}

Result<void> checked(const IdCall& call) { return check_ids(call.ids); }

Body fm_trash(CommandCtx& ctx) {
  auto call = id_call(ctx);
  if (!call) return fail(std::move(call.error()));
  if (auto st = checked(*call); !st) return fail(std::move(st.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) { return trash_file(client, id, kNoCancel); });
}

Body fm_restore(CommandCtx& ctx) {
  auto call = id_call(ctx);
  if (!call) return fail(std::move(call.error()));
  if (auto st = checked(*call); !st) return fail(std::move(st.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) -> Result<void> {
    Result<Item> item = update_file(client, id, nlohmann::json{{"trashed", false}}, "", kNoCancel);
    if (!item) return fail(std::move(item.error()));
    return {};
  });
}

Body fm_star(CommandCtx& ctx) {
  auto call = id_call(ctx);
  if (!call) return fail(std::move(call.error()));
  auto on = ctx.args.boolean("on");
  if (!on) return fail(std::move(on.error()));
  if (auto st = checked(*call); !st) return fail(std::move(st.error()));
  const GoogleClient client = drive_client(*ctx.app, call->k);
  return run_items(call->ids, [&](const std::string& id) -> Result<void> {
    Result<Item> item = update_file(client, id, nlohmann::json{{"starred", *on}}, "", kNoCancel);
    if (!item) return fail(std::move(item.error()));
    return {};
  });
}

Body fm_rename(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  auto id = ctx.args.text("id");
  if (!id) return fail(std::move(id.error()));
  auto name = ctx.args.text("name");
  if (!name) return fail(std::move(name.error()));
  if (auto st = check_id(*id); !st) return fail(std::move(st.error()));
  const std::string trimmed(trim_white_space(*name));
  if (trimmed.empty()) return fail("Hãy nhập tên mới");
  if (trimmed.find_first_of("/\\") != std::string::npos) return fail("Tên không được chứa dấu / hoặc \\");
  const GoogleClient client = drive_client(*ctx.app, *k);
  Result<Item> item = update_file(client, *id, nlohmann::json{{"name", trimmed}}, "", kNoCancel);
  if (!item) return fail(std::move(item.error()));
  return item_to_json(*item);
}

Body fm_delete(CommandCtx& ctx) {
  auto call = id_call(ctx);
  if (!call) return fail(std::move(call.error()));
  if (auto st = checked(*call); !st) return fail(std::move(st.error()));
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
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  auto view = ctx.args.text("view");
  if (!view) return fail(std::move(view.error()));
  auto id = ctx.args.text("id");
  if (!id) return fail(std::move(id.error()));
  auto q = ctx.args.text("q");
  if (!q) return fail(std::move(q.error()));
  const GoogleClient client = drive_client(*ctx.app, *k);
  const std::string_view search = trim_white_space(*q);
  if (*view == "search" && search.empty()) return ojson::array();
  if (auto row = view_query(*view, search)) {
    return listing_reply(list_files(client, row->q, row->orderBy, row->cap, kNoCancel));
  }
  return listing_reply(list_children(client, id->empty() ? "root" : *id, false, kNoCancel));
}

Body drive_ls(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  auto id = ctx.args.text("id");
  if (!id) return fail(std::move(id.error()));
  auto dirs = ctx.args.boolean("dirs");
  if (!dirs) return fail(std::move(dirs.error()));
  const GoogleClient client = drive_client(*ctx.app, *k);
  Result<Listing> listed = list_children(client, id->empty() ? "root" : *id, *dirs, kNoCancel);
  if (!listed) return fail(std::move(listed.error()));
  sort_for_browser(listed->items);
  return items_to_json(listed->items);
}

Body drive_mkdir(CommandCtx& ctx) {
  auto k = ctx.args.text("k");
  if (!k) return fail(std::move(k.error()));
  auto parent = ctx.args.text("parent");
  if (!parent) return fail(std::move(parent.error()));
  auto name = ctx.args.text("name");
  if (!name) return fail(std::move(name.error()));
  const std::string_view trimmed = trim_white_space(*name);
  if (trimmed.empty()) return fail("Hãy nhập tên thư mục");
  const GoogleClient client = drive_client(*ctx.app, *k);
  Result<std::string> made = create_folder(client, trimmed, parent->empty() ? "root" : *parent, kNoCancel);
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
  IdCall call;
  std::string dest;
  GoogleClient client;
};

Result<MoveCall> move_call(CommandCtx& ctx, std::string_view refusal) {
  auto call = id_call(ctx);
  if (!call) return fail(std::move(call.error()));
  auto to = ctx.args.text("to");
  if (!to) return fail(std::move(to.error()));
  if (auto st = checked(*call); !st) return fail(std::move(st.error()));
  MoveCall m{std::move(*call), to->empty() ? std::string("root") : std::move(*to), {}};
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
