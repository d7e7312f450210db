#include "core/sync/run_sync.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/lib/names.hpp"
#include "core/sync/photos_sync.hpp"
#include "core/sync/root_fs.hpp"
#include "core/sync/state.hpp"
#include "core/task/job_context.hpp"
#include "core/task/pool.hpp"
#include "core/task/runner.hpp"
#include "platform/os/files.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

// Fewer paths than this gone from one side are taken as the user's deletions
// whatever share of `both` they are.
constexpr std::size_t kVanishedFloor = 2;

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string local_moved_text(std::string_view path) {
  return fmt::format("Không mở được thư mục trên máy {} — kiểm tra ổ đĩa đã gắn vào máy.", path);
}

std::string run_stamp(const Clock& clock) { return local_time_text(clock.wall_now(), "%Y-%m-%d_%H%M"); }

// The state file as the run found it.
struct StoredState {
  State state;              // `both` is empty unless the run keeps the list (Photos)
  PathSet::Unindexed both;  // a Drive or NAS run's, which reads only the set
  bool read = false;        // the file was there and read whole
};

StoredState read_stored_state(const fs::path& file, bool keep_list) {
  StoredState out;
  auto text = read_file_capped(file, kStateFileMaxBytes);
  if (!text) return out;
  auto s = keep_list ? read_state_text(std::string_view(*text)) : read_state_text(std::move(*text), out.both);
  if (!s) return out;
  out.state = std::move(*s);
  out.read = true;
  return out;
}

// A scanned file with its full path below `root`.
LocalFile with_path(LocalFile f, const fs::path& root) {
  if (f.path.empty()) f.path = root / f.rel;
  return f;
}

// True, with a log line, when the pair was deleted, or given another folder
// or destination, while the run went on: its state is no longer this run's
// to write.
bool pair_changed(const SyncRunInput& run) {
  if (!run.pair_unchanged || run.pair_unchanged()) return false;
  push_log(*run.task, "Cặp đồng bộ đã đổi trong lúc chạy: không ghi trạng thái");
  return true;
}

Result<void> write_state_file(const fs::path& file, const State& state) {
  auto saved = save_state(file, state);
  if (!saved) return fail(action_error("Không ghi được", file.string(), saved.error().text()));
  return {};
}

// `state` with `both` from `paths`, which holds each path once; `same_paths`:
// they are the paths the file holds (then only other file systems are written).
Result<void> write_state(const SyncRunInput& run, const fs::path& file, const StoredState& stored, State state,
                         const std::vector<std::string_view>& paths, bool same_paths) {
  if (pair_changed(run)) return {};
  if (stored.read && same_paths && state.fs == stored.state.fs) return {};
  state.both.assign(paths.begin(), paths.end());
  std::sort(state.both.begin(), state.both.end());
  return write_state_file(file, state);
}

// The local walk; without `with_paths`, `path` is empty (with_path() gives it).
KeyedScan<LocalListing> scan_local_side(const fs::path& root, const CancelToken& cancel, bool with_paths) {
  LocalScan scanned = scan_tree(root, &cancel, with_paths);
  return {LocalListing(std::move(scanned.files)), std::move(scanned.gaps), scanned.cancelled};
}

// The destination of a Drive or NAS pair as its side.
Result<std::unique_ptr<SyncSide>> side_of(const SyncRunInput& run) {
  const Pair& pair = run.pair;
  if (const auto* nas = std::get_if<DestNas>(&pair.dest)) return nas_side(nas->path);
  const DestDrive& drive = std::get<DestDrive>(pair.dest);
  return drive_side(google_client_new(run.ctx->google, drive.k), drive.id.empty() ? std::string("root") : drive.id,
                    creates_file(run.state_dir, pair.id), run.ctx->cfg.chunk_mb);
}

// One run, in the order of its steps: the sides prepared, the paths paired
// and planned under the guards, the queue, the end.
class SyncRun {
 public:
  explicit SyncRun(const SyncRunInput& run)
      : run_(run), task_(*run.task), pair_(run.pair), local_root_(pair_.local),
        photos_(std::get_if<DestPhotos>(&pair_.dest)), file_(state_file(run.state_dir, pair_.id)) {}

  Result<std::string> go() {
    if (auto prepared = prepare_sides(); !prepared) return fail(std::move(prepared.error()));
    if (photos_) return push_photos();
    SyncPlan plan = pair_and_plan();
    if (plan.nothing_to_do()) return finish_idle(plan);
    return work(std::move(plan));
  }

 private:
  // The local folder and the destination: checked, then listed side by side.
  Result<void> prepare_sides() {
    if (root_name_is_junk(local_root_)) return fail(junk_root_text(pair_.local));
    if (!photos_) {
      auto side = side_of(run_);
      if (!side) return fail(std::move(side.error()));
      ctx_->side = std::move(*side);
    }

    // The state first: where the roots lay at the last good run decides
    // whether the local folder may be made, or listed at all.
    stored_ = read_stored_state(file_, photos_ != nullptr);
    // Only the pairing reads `both`: a large one is indexed while the sides are listed.
    both_job_ = spawn_blocking("sync_state",
                               [paths = std::move(stored_.both)]() mutable { return PathSet(std::move(paths)); });
    state_ = State{{}, stored_.state.sent, stored_.state.album, {}};
    state_.fs.local = file_system_of(local_root_);
    if (root_moved(stored_.state.fs.local, state_.fs.local)) return fail(local_moved_text(pair_.local));

    // The local folder: made when missing, unless the run only sends.
    if (!is_dir(local_root_)) {
      if (pair_.mode == "up") return fail(fmt::format("Không mở được thư mục trên máy: {}", pair_.local));
      std::error_code ec;
      fs::create_directories(local_root_, ec);
      if (ec) return fail(os_error_text(ec));
      local_made_ = true;
    }
    {
      std::error_code ec;
      fs::create_directories(run_.state_dir, ec);
      if (ec) return fail(os_error_text(ec));
    }

    // The local scan, on the blocking pool while the destination is listed.
    set_stage(task_, "Đang đọc thư mục trên máy…");
    Result<RootId> local_id = root_id(local_root_);
    if (!local_id) return fail(fmt::format("Không mở được thư mục trên máy: {}", pair_.local));
    ctx_->local_root = local_root_;
    ctx_->task = run_.task;
    ctx_->local_id = *local_id;
    // Only a Photos pair reads every file's path; the others join root and
    // path for the files they act on.
    local_job_ = spawn_blocking("scan_local", [root = local_root_, paths = photos_ != nullptr, cancel = task_.cancel] {
      return scan_local_side(root, cancel, paths);
    });
    if (photos_) return take_local();

    SyncSide& side = *ctx_->side;
    Result<std::string> opened = side.open(task_, stored_.state.fs.dest);
    if (!opened) return fail(std::move(opened.error()));
    state_.fs.dest = std::move(*opened);
    set_stage(task_, "Đang đọc danh sách tệp ở nơi đồng bộ…");
    Holes side_holes;
    Result<RemoteListing> listed = side.list(task_, side_holes);
    if (!listed) return fail(std::move(listed.error()));
    if (auto l = take_local(); !l) return l;
    if (auto b = take_both(); !b) return b;
    remote_ = std::move(*listed);
    if (auto settled = side.settle(task_, remote_, both_, side_holes); !settled) return settled;
    // The local side's reasons come first.
    if (!side_holes.reason.empty()) holes_.note(side_holes.incomplete, side_holes.reason);
    ctx_->hold_local();
    return {};
  }

  Result<void> take_local() {
    Result<KeyedScan<LocalListing>> scanned = local_job_.wait(CancelToken());
    if (!scanned) return fail(std::move(scanned.error()));
    if (scanned->cancelled) return fail_cancelled();
    log_not_utf8(task_, scanned->gaps, "trên máy");
    note_scan_gaps(holes_, scanned->gaps, "trên máy");
    local_ = std::move(scanned->files);
    return {};
  }

  Result<void> take_both() {
    Result<PathSet> indexed = both_job_.wait(CancelToken());
    if (!indexed) return fail(std::move(indexed.error()));
    both_ = std::move(*indexed);
    return {};
  }

  // Photos only ever receives: its own branch, which keeps `both` as read.
  Result<std::string> push_photos() {
    return run_photos_sync({google_client_new(run_.ctx->google, photos_->k), run_.task, *photos_, &local_,
                            std::move(stored_.state), [this](const State& s) -> Result<void> {
                              if (pair_changed(run_)) return {};
                              return write_state_file(file_, s);
                            }});
  }

  // The plan, with deletions held back while a listing is not to be trusted.
  SyncPlan pair_and_plan() {
    SyncSide& side = *ctx_->side;
    Task& task = task_;
    Holes& holes = holes_;
    const LocalListing& local = local_;
    const RemoteListing& remote = remote_;
    const PathSet& both = both_;
    if (local_made_) holes.note(false, "thư mục trên máy vừa được tạo lại");
  const PairedPaths paired = pair_paths(local, remote, both);
  if (!both.empty() && (local.empty() || remote.empty())) {
    holes.note(false, fmt::format("{} không có tệp nào, lần trước hai bên có {} tệp chung",
                                  local.empty() ? "thư mục trên máy" : "nơi đồng bộ", both.size()));
  } else if (!both.empty()) {
    // Most of what both sides held gone from one side at once looks more like
    // a swapped or half-mounted folder than like the user's deletions.
    const std::size_t gone_local = both.size() - paired.local_in_both;
    const std::size_t gone_remote = both.size() - paired.remote_in_both;
    const std::size_t gone = std::max(gone_local, gone_remote);
    if (gone >= kVanishedFloor && gone * 2 > both.size()) {
      holes.note(false, fmt::format("{} trong {} tệp chung lần trước không còn ở {}", gone, both.size(),
                                    gone_local >= gone_remote ? "thư mục trên máy" : "nơi đồng bộ"));
    }
  }
  PlanRules rules{pair_.mode, pair_.del, holes.reason.empty(), side.holds_file_and_folder_of_one_name(), {}};
  SyncPlan plan = plan_sync(paired, local, remote, rules);
  if (plan.unsure_times > 0) {
    // Some file of one size has another time on each side, one of them
    // outside what every file system holds: what the sides can hold decides
    // whether they differ at all.
    rules.times = kept_time_range(local_root_).common(side.kept_times());
    if (rules.times != TimeRange{}) plan = plan_sync(paired, local, remote, rules);
  }
  if (plan.held > 0) {
    push_error(task, "Không xoá tệp nào", Error(fmt::format("{} ({} tệp lẽ ra bị xoá)", holes.reason, plan.held)));
  } else if (holes.incomplete) {
    push_error(task, "Danh sách tệp chưa đầy đủ", Error(holes.reason));
  }
  for (const auto& group : plan.case_clashes) {
    std::string names;
    for (const std::string& rel : group) names += (names.empty() ? "" : ", ") + shown(rel);
    push_error(task, "Bỏ qua", Error(fmt::format("tên chỉ khác nhau chữ hoa, chữ thường ở hai bên: {}", names)));
  }
  for (const std::string& rel : plan.kind_clashes) {
    push_error(task, "Bỏ qua", Error(fmt::format("{} là tệp ở một bên, là thư mục ở bên kia", shown(rel))));
  }

    // Totals.
    std::uint64_t total = 0;
    for (const std::string& rel : plan.uploads) total += local.at(rel).size;
    for (const std::string& rel : plan.downloads) total += remote.at(rel).size;
    task.total.store(total);
    task.files.store(plan.uploads.size() + plan.downloads.size() + plan.deletions());
    return plan;
  }

  // The paths both sides hold after the run: the same ones, the kept ones and
  // the transferred ones (views into the lists given).
  template <class Same>
  static std::vector<std::string_view> both_after(const SyncPlan& plan, const Same& same,
                                                  const std::unordered_set<std::string>& transferred) {
    std::vector<std::string_view> out(same.begin(), same.end());
    out.insert(out.end(), plan.kept.begin(), plan.kept.end());
    out.insert(out.end(), transferred.begin(), transferred.end());
    return out;
  }
  // Whether those are the paths the file holds: the plan counted the same
  // ones that are in `both`, the kept ones are there by definition, and the
  // transferred ones are few.
  bool as_stored(const SyncPlan& plan, std::size_t same_count, const std::unordered_set<std::string>& transferred) const {
    return plan.same_in_both == same_count && same_count + plan.kept.size() + transferred.size() == both_.size() &&
           std::all_of(transferred.begin(), transferred.end(), [&](const std::string& p) { return both_.contains(p); });
  }

  // Nothing to do: the state as the plan found it.
  Result<std::string> finish_idle(const SyncPlan& plan) {
    if (auto w = ctx_->side->remember_sends(nullptr); !w) return fail(std::move(w.error()));
    const std::size_t same = plan.same.size();
    if (auto w = write_state(run_, file_, stored_, std::move(state_), both_after(plan, plan.same, {}),
                             as_stored(plan, same, {}));
        !w) {
      return fail(std::move(w.error()));
    }
    return fmt::format("Đã đồng bộ ({} tệp giống nhau).", same);
  }

  // The work: uploads, downloads, remote deletions, local deletions, one
  // worker each; then the state and the result line.
  Result<std::string> work(SyncPlan plan) {
    SyncSide& side = *ctx_->side;
    Task& task = task_;
    const std::size_t ups = plan.uploads.size();
    const std::size_t downs = plan.downloads.size();
    const std::uint64_t dels = plan.deletions();
    set_stage_owned(task, fmt::format("Đồng bộ: {} lên · {} về · {} xoá ({})", ups, downs, dels,
                                      human_size(task.total.load())));
    std::vector<std::pair<SyncItem, std::string>> queue;
    queue.reserve(ups + downs + dels);
    for (const std::string& rel : plan.uploads) {
      SyncUpload up{std::nullopt, with_path(local_.at(rel), local_root_), plan.replace_folders.contains(rel), false};
      side.plan_put(up, remote_.find(rel));
      queue.emplace_back(std::move(up), fmt::format("↑ {}", rel));
    }
    if (auto w = side.remember_sends(nullptr); !w) return fail(std::move(w.error()));
    for (const std::string& rel : plan.downloads) {
      queue.emplace_back(SyncDownload{rel, remote_.at(rel), plan.replace_folders.contains(rel)},
                         fmt::format("↓ {}", rel));
    }
    for (const std::string& rel : plan.remote_deletes) {
      queue.emplace_back(SyncDeleteRemote{rel, remote_.at(rel)}, fmt::format("xoá {}", rel));
    }
    for (const std::string& rel : plan.local_deletes) {
      queue.emplace_back(SyncDeleteLocal{rel}, fmt::format("xoá {}", rel));
    }
    // The listings go; the same paths outlive them.
    const std::vector<std::string> same(plan.same.begin(), plan.same.end());
    plan.same.clear();
    local_.clear();
    remote_.clear();
    ctx_->stamp = run_stamp(*task.clock);
    Result<void> pooled = run_pool(run_.task, std::move(queue), [ctx = ctx_, task = run_.task](auto&& work) {
      sync_item_task(ctx, task, std::move(work.first), std::move(work.second));
    });
    if (!pooled) return fail(std::move(pooled.error()));
    if (auto flushed = ctx_->flush.flush(); !flushed) return fail(std::move(flushed.error()));

    std::unordered_set<std::string> transferred;
    {
      MutexLock lock(ctx_->transferred_mu);
      transferred = std::move(ctx_->transferred);
    }
    if (auto w = side.remember_sends(&transferred); !w) return fail(std::move(w.error()));
    if (auto w = write_state(run_, file_, stored_, std::move(state_), both_after(plan, same, transferred),
                             as_stored(plan, same.size(), transferred));
        !w) {
      return fail(std::move(w.error()));
    }
    // A run of which every item failed did nothing: it fails, with the items'
    // own errors in the list, rather than read "done".
    if (const std::uint64_t did = ctx_->uploaded.load() + ctx_->downloaded.load() + ctx_->deleted.load(); did == 0) {
      return fail(fmt::format("Không đồng bộ được tệp nào ({} tệp lỗi)", ups + downs + dels));
    }
    // What was done, not what was planned: failed items are in the error list.
    return fmt::format("Đồng bộ xong: {} lên · {} về · {} xoá ({})", ctx_->uploaded.load(), ctx_->downloaded.load(),
                       ctx_->deleted.load(), human_size(task.done.load()));
  }

  const SyncRunInput& run_;
  Task& task_;
  const Pair& pair_;
  const fs::path local_root_;
  const DestPhotos* const photos_;  // a Photos pair has no side
  const fs::path file_;             // the state file
  std::shared_ptr<SyncCtx> ctx_ = std::make_shared<SyncCtx>();
  Holes holes_;
  StoredState stored_;
  State state_;
  bool local_made_ = false;
  BlockingJob<PathSet> both_job_;
  BlockingJob<KeyedScan<LocalListing>> local_job_;
  PathSet both_;
  LocalListing local_;
  RemoteListing remote_;
};

}  // namespace

Result<std::string> run_sync(const SyncRunInput& run) { return SyncRun(run).go(); }

}  // namespace brimvale
