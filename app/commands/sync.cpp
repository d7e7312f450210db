// sync_list, sync_save, sync_del and sync_toggle answer on the main thread;
// sync_run starts a run through start_sync (app/sync.hpp).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/sync.hpp"
#include "core/lib/dest.hpp"
#include "core/lib/names.hpp"
#include "core/lib/scan_local.hpp"
#include "core/sync/pair_rules.hpp"
#include "core/sync/state.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kLocalMissing = "Thư mục trên máy không tồn tại";
constexpr const char* kNasMissing = "Thư mục NAS không tồn tại hoặc chưa kết nối";
constexpr const char* kNested = "Thư mục trên máy và thư mục NAS không được lồng vào nhau";
constexpr const char* kNotAbsolute = "Đường dẫn thư mục phải bắt đầu từ gốc (/)";
constexpr const char* kOwnData = "Không đồng bộ được thư mục chứa dữ liệu hoặc thư mục tạm của Brimvale";
constexpr const char* kStateShared = "Mã cặp đồng bộ này trùng tệp trạng thái với một cặp khác";
constexpr const char* kJunkName =
    "Tên thư mục này thuộc loại bị bỏ qua khi đồng bộ (tệp tạm, tệp hệ thống hoặc thùng rác)";

// An existing folder, links followed. A path holding NUL names nothing here
// (the system call would see only the part before it).
bool is_folder(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// True when `folder` holds, or lies inside, the data folder or the jobs'
// temporary root: a run there could upload, replace or trash our own files.
bool touches_own_folders(const App& app, const std::filesystem::path& folder) {
  Settings cfg = app.settings();
  const std::filesystem::path temp = temp_root_path(cfg.temp_dir, system_temp_dir());
  return folders_nested(folder, app.data_dir) || folders_nested(folder, temp);
}

// Forgets what a pair's runs remembered of a folder or destination it no
// longer has: the `both` list (the next run must not take the old side's
// files as deleted on the new one) and the roots' file systems; with
// `account`, also the Photos album and sent keys, which belong to the old
// Google account.
Result<void> forget_state(const std::filesystem::path& file, bool account) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  State state = load_state(file);
  State kept = account ? State{} : State{{}, state.sent, state.album, {}};
  if (kept.both == state.both && kept.sent == state.sent && kept.album == state.album && kept.fs == state.fs) return {};
  if (write_file_atomically(file, state_to_text(kept))) return {};
  if (std::filesystem::remove(file, ec) || !ec) return {};
  return fail(action_error("Không ghi được", file.string(), os_error_text(ec)));
}

// A Photos pair sent to another Google account than before.
bool photos_account_changed(const Dest& was, const Dest& now) {
  const auto* a = std::get_if<DestPhotos>(&was);
  const auto* b = std::get_if<DestPhotos>(&now);
  return a && b && a->k != b->k;
}

// A new id "p{unix ms}", moved on by a millisecond while it would name a pair
// or a state file that exists in the list.
std::string new_pair_id(const App& app, const std::vector<Pair>& pairs) {
  std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(app.clock->wall_now().time_since_epoch()).count();
  for (;; ++ms) {
    std::string id = fmt::format("p{}", ms);
    bool taken = false;
    for (const Pair& p : pairs) {
      if (p.id == id || sanitize_name(p.id) == id) taken = true;
    }
    if (!taken) return id;
  }
}

Result<std::string> save_pair(App& app, Pair pair) {
  // 1. The local folder.
  if (!absolute(pair.local)) return fail(kNotAbsolute);
  if (!is_folder(pair.local)) return fail(kLocalMissing);
  // A walk leaves such a folder out whole: it would read as empty every time.
  if (root_name_is_junk(pair.local)) return fail(kJunkName);
  // 2. The destination.
  if (std::holds_alternative<DestPhotos>(pair.dest)) {
    pair.mode = "up";
    pair.del = false;
  } else if (const auto* nas = std::get_if<DestNas>(&pair.dest)) {
    if (!absolute(nas->path)) return fail(kNotAbsolute);
    if (!is_folder(nas->path)) return fail(kNasMissing);
    if (root_name_is_junk(nas->path)) return fail(kJunkName);
    if (folders_nested(pair.local, nas->path)) return fail(kNested);
    if (touches_own_folders(app, nas->path)) return fail(kOwnData);
  }
  if (touches_own_folders(app, pair.local)) return fail(kOwnData);
  // 3–4. Direction and name.
  pair.mode = normalize_mode(pair.mode);
  if (is_blank(pair.name)) pair.name = default_pair_name(pair.local);

  // 5. Into the list. The edit of an existing pair keeps its `last` and `msg`;
  // a changed folder or destination first forgets the pair's `both`.
  const std::filesystem::path state_dir = sync_state_dir(app);
  std::optional<Pair> old;
  const bool shares_state = [&] {
    const std::vector<Pair> pairs = app.pairs.list();
    if (pair.id.empty()) {
      pair.id = new_pair_id(app, pairs);
      return false;
    }
    for (const Pair& p : pairs) {
      if (p.id == pair.id) {
        old = p;
        return false;
      }
    }
    const std::string file = sanitize_name(pair.id);
    for (const Pair& p : pairs) {
      if (sanitize_name(p.id) == file) return true;
    }
    return false;
  }();
  if (shares_state) return fail(kStateShared);
  if (old && (old->local != pair.local || dest_to_json(old->dest) != dest_to_json(pair.dest))) {
    auto reset = forget_state(state_file(state_dir, pair.id), photos_account_changed(old->dest, pair.dest));
    if (!reset) return fail(reset.error());
  }
  std::string id = pair.id;
  app.pairs.upsert(std::move(pair));
  // 6. The file; a failed write is reported, the edit stays in memory.
  auto saved = app.pairs.save();
  if (!saved) return fail(saved.error());
  return id;
}

}  // namespace

CommandResult cmd_sync_list(CommandCtx& ctx) {
  App& app = *ctx.app;
  const std::vector<SyncRuns::Run> runs = app.sync_runs.list();
  ojson rows = ojson::array();
  for (const Pair& p : app.pairs.list()) {
    ojson row = pair_to_json(p);
    row["label"] = dest_label(p.dest);
    row["task"] = nullptr;
    for (const auto& run : runs) {
      if (run.pair == p.id) {
        row["task"] = run.task;
        break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

CommandResult cmd_sync_save(CommandCtx& ctx) {
  auto pair = ctx.args.get<Pair>("pair");
  if (!pair) return fail(std::move(pair.error()));
  auto id = save_pair(*ctx.app, std::move(*pair));
  if (!id) return fail(id.error());
  return ojson(*id);
}

CommandResult cmd_sync_del(CommandCtx& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return fail(id.error());
  App& app = *ctx.app;
  const std::vector<Pair> left = app.pairs.remove(*id);
  // Another pair whose id cleans to the same file name keeps its state.
  const std::string file = sanitize_name(*id);
  const bool file_in_use =
      std::ranges::any_of(left, [&](const Pair& p) { return sanitize_name(p.id) == file; });
  (void)app.pairs.save();
  if (!file_in_use) {
    std::error_code ec;
    std::filesystem::remove(state_file(sync_state_dir(app), *id), ec);
    std::filesystem::remove(creates_file(sync_state_dir(app), *id), ec);
  }
  return ojson(nullptr);
}

namespace {

struct SyncToggleCall {
  std::string id;
  bool on = false;
};
inline auto json_record(json::Tag<SyncToggleCall>) {
  return json::record<SyncToggleCall>("SyncToggleCall", json::required("id", &SyncToggleCall::id),
                                      json::required("on", &SyncToggleCall::on));
}

}  // namespace

CommandResult cmd_sync_toggle(CommandCtx& ctx) {
  auto call = ctx.args.record<SyncToggleCall>();
  if (!call) return fail(call.error());
  App& app = *ctx.app;
  (void)app.pairs.set_on(call->id, call->on);
  (void)app.pairs.save();
  return ojson(nullptr);
}

CommandResult cmd_sync_run(CommandCtx& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return fail(id.error());
  auto task = start_sync(ctx.app, *id);
  if (!task) return fail("Cặp đồng bộ này đang chạy");
  return ojson(*task);
}

}  // namespace brimvale
