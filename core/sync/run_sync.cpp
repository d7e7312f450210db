#include "core/sync/run_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/google/export.hpp"
#include "core/google/item.hpp"
#include "core/google/list.hpp"
#include "core/google/meta.hpp"
#include "core/google/trash.hpp"
#include "core/lib/names.hpp"
#include "core/lib/rfc3339.hpp"
#include "core/sync/photos_sync.hpp"
#include "core/sync/root_fs.hpp"
#include "core/sync/state.hpp"
#include "core/task/job_context.hpp"
#include "core/task/pool.hpp"
#include "core/task/runner.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

// How many names of one kind a run logs before it only counts the rest.
constexpr std::size_t kLoggedNames = 20;

// Fewer paths than this gone from one side are taken as the user's deletions
// whatever share of `both` they are.
constexpr std::size_t kVanishedFloor = 2;

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name from outside as it can stand in a log line: quoted, control
// characters escaped, invalid UTF-8 replaced.
std::string shown(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string nas_missing_text(std::string_view path) {
  return fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", path);
}

// A root every walk leaves out by its own name: a run there would see one
// side as empty and act on the other from that.
std::string junk_root_text(std::string_view path) {
  return fmt::format("Không đồng bộ được {}: tên thư mục thuộc loại bị bỏ qua (tệp tạm, tệp hệ thống hoặc thùng rác)",
                     path);
}

std::string local_moved_text(std::string_view path) {
  return fmt::format("Không mở được thư mục trên máy {} — kiểm tra ổ đĩa đã gắn vào máy.", path);
}

std::string run_stamp(const Clock& clock) { return local_time_text(clock.wall_now(), "%Y-%m-%d_%H%M"); }

// Why deletions are held back, if they are; the first reason found.
struct Holes {
  std::string reason;  // empty: the listings are whole
  bool incomplete = false;  // a listing has holes (always reported)
  void note(bool hole, std::string why) {
    if (reason.empty()) reason = std::move(why);
    incomplete = incomplete || hole;
  }
};

void log_not_utf8(Task& task, const ScanGaps& gaps, std::string_view side) {
  for (const std::string& rel : gaps.not_utf8) {
    push_log(task, fmt::format("Bỏ qua {} {}: tên không phải UTF-8", side, shown(rel)));
  }
  if (gaps.not_utf8_count > gaps.not_utf8.size()) {
    push_log(task, fmt::format("Bỏ qua thêm {} tên không phải UTF-8 {}", gaps.not_utf8_count - gaps.not_utf8.size(),
                               side));
  }
}

void note_scan_gaps(Holes& holes, const ScanGaps& gaps, std::string_view side) {
  if (gaps.complete()) return;
  if (gaps.root_junk) return holes.note(true, fmt::format("tên thư mục {} là tên bị bỏ qua", side));
  std::string first = gaps.unreadable.empty() ? std::string() : gaps.unreadable.front();
  holes.note(true, first.empty() ? fmt::format("không đọc được thư mục {}", side)
                                 : fmt::format("không đọc được {} {}", shown(first), side));
}

// The Drive destination folder must exist, be a folder and not be in the trash.
Result<void> check_drive_folder(const GoogleClient& client, const std::string& id, const CancelToken& cancel) {
  if (id == "root") return {};
  Result<nlohmann::json> v = get_file_fields(client, id, "id,mimeType,trashed", cancel);
  const std::string gone = "Thư mục đồng bộ trên Drive không còn (đã xoá hoặc nằm trong thùng rác)";
  if (!v) {
    if (v.error().is_fatal()) return Unexpected(Error::wrap(gone, std::move(v.error()), ErrorKind::fatal));
    return fail(std::move(v.error()));
  }
  const bool trashed = v->is_object() && v->value("trashed", false) == true;
  const bool folder = v->is_object() && v->contains("mimeType") && (*v)["mimeType"] == std::string(kFolderMime);
  if (trashed || !folder) return fail(gone, ErrorKind::fatal);
  return {};
}

// Files of one name in one Drive folder, by path: every one of them.
using DriveTwins = std::unordered_map<std::string, std::vector<RemoteEntry>>;

// The Drive tree below `root`, depth first (the last listed sub-folder
// first), a checkpoint before each folder.
Result<RemoteListing> list_drive_tree(const GoogleClient& client, const std::string& root, Task& task,
                                      Holes& holes, DriveTwins& twins) {
  RemoteListing out;
  std::vector<std::pair<std::string, std::string>> stack{{root, std::string()}};
  std::unordered_set<std::string> seen{root};
  std::size_t bad_names = 0;
  std::size_t twin_count = 0;  // Drive files whose name another file of their folder has
  while (!stack.empty()) {
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    if (auto c = task_checkpoint(task); !c) return fail(std::move(c.error()));
    Result<Listing> listing = list_children(client, folder, false, task.cancel);
    if (!listing) return fail(std::move(listing.error()));
    const std::string where = prefix.empty() ? std::string("thư mục gốc") : shown(prefix);
    if (listing->cut) holes.note(true, fmt::format("danh sách {} trên Drive bị cắt ở {} mục", where, kChildrenLimit));
    if (listing->dropped > 0) {
      holes.note(true, fmt::format("{} mục trong {} trên Drive không đọc được", listing->dropped, where));
    }
    for (Item& child : listing->items) {
      // Names the local walk never sees are not synchronised from Drive either.
      if (is_junk_name(child.name)) continue;
      if (!is_path_segment(child.name)) {
        if (bad_names++ < kLoggedNames) {
          push_log(task, fmt::format("Bỏ qua {} trong {} trên Drive: tên không dùng được làm tên tệp", shown(child.name),
                                     where));
        }
        continue;
      }
      std::string rel = prefix.empty() ? child.name : fmt::format("{}/{}", prefix, child.name);
      if (child.is_folder()) {
        if (!seen.insert(child.id).second) {
          push_log(task, fmt::format("Bỏ qua {} trên Drive: thư mục đã gặp ở chỗ khác", shown(rel)));
          holes.note(true, "một thư mục trên Drive nằm ở nhiều chỗ");
          continue;
        }
        stack.emplace_back(std::move(child.id), std::move(rel));
        continue;
      }
      if (export_type(child.mimeType)) continue;  // Google documents have no bytes to sync
      const std::int64_t mtime = rfc3339_seconds_or_zero(child.modifiedTime);
      const RemoteEntry* earlier = out.find(rel);
      if (earlier) {
        std::vector<RemoteEntry>& all = twins[rel];
        if (all.empty()) all.push_back(*earlier);
        all.push_back(RemoteEntry{child.id, fs::path(), child.size, mtime, rel});
      }
      if (earlier && twin_count++ < kLoggedNames) {
        push_log(task, fmt::format("Hai tệp cùng tên {} trên Drive: chỉ đồng bộ tệp có mã {}, bỏ qua tệp có mã {}",
                                   shown(rel), child.id, earlier->id));
      }
      out.insert_or_assign(RemoteEntry{std::move(child.id), fs::path(), child.size, mtime, std::move(rel)});
    }
  }
  if (twin_count > kLoggedNames) {
    push_log(task, fmt::format("Bỏ qua thêm {} tệp trùng tên trên Drive", twin_count - kLoggedNames));
  }
  if (bad_names > kLoggedNames) {
    push_log(task, fmt::format("Bỏ qua thêm {} tên trên Drive không dùng được làm tên tệp", bad_names - kLoggedNames));
  }
  return out;
}

// The times a file below `root` can hold: the first and the last second
// Drive can give, set on a part file made there for the purpose (and gone at
// once), read back as the file system kept them. The whole range when no
// file can be made there (a folder the run only reads).
TimeRange kept_time_range(const fs::path& root) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  auto probe = PartFile::create(dir.get(), "");
  if (!probe) return {};
  if (!probe->set_time(kDriveTimes.last)) return {};
  auto last = probe->kept_time();
  if (!probe->set_time(kDriveTimes.first)) return {};
  auto first = probe->kept_time();
  if (!last || !first) return {};
  TimeRange kept;
  if (*last != kDriveTimes.last) kept.last = *last;
  if (*first != kDriveTimes.first) kept.first = *first;
  return kept;
}

// A Drive create sent (or about to be sent) by a run of the pair, and not
// yet seen on Drive.
struct NotedCreate {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const NotedCreate&) const = default;
};

// The noted creates, as [[rel, size, mtime], ...]; a missing or unreadable
// file notes none.
std::vector<NotedCreate> read_creates(const fs::path& file) {
  std::vector<NotedCreate> out;
  auto text = read_file_capped(file, kStateFileMaxBytes);
  if (!text) return out;
  const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_array()) return out;
  for (const nlohmann::json& e : j) {
    if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_number_unsigned() || !e[2].is_number_integer()) {
      continue;
    }
    out.push_back({e[0].get<std::string>(), e[1].get<std::uint64_t>(), e[2].get<std::int64_t>()});
  }
  return out;
}

// Writes the noted creates (atomically), or removes the file when there are none.
Result<void> write_creates(const fs::path& file, const std::vector<NotedCreate>& creates) {
  if (creates.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return {};
  }
  nlohmann::json j = nlohmann::json::array();
  for (const NotedCreate& c : creates) j.push_back(nlohmann::json::array({c.rel, c.size, c.mtime}));
  if (auto w = write_file_atomically(file, j.dump()); !w) {
    return fail(action_error("Không ghi được", file.string(), w.error().text()));
  }
  return {};
}

// The noted creates a Drive listing settles: a file seen at the path settles
// its note, and any twin of that file of the same size and time, made by the
// killed run or by the one after it, goes to Drive's trash. What is still
// unseen stays noted.
std::vector<NotedCreate> settle_creates(const GoogleClient& client, Task& task, const std::vector<NotedCreate>& noted,
                                        const RemoteListing& remote, const DriveTwins& twins) {
  std::vector<NotedCreate> unseen;
  for (const NotedCreate& c : noted) {
    const RemoteEntry* kept = remote.find(c.rel);
    if (!kept) {
      unseen.push_back(c);
      continue;
    }
    const auto all = twins.find(c.rel);
    if (all == twins.end() || kept->size != c.size || kept->mtime != c.mtime) continue;
    for (const RemoteEntry& twin : all->second) {
      if (twin.id == kept->id || twin.size != c.size || twin.mtime != c.mtime) continue;
      if (auto trashed = trash_file(client, twin.id, task.cancel); !trashed) {
        push_error(task, fmt::format("Không bỏ được tệp trùng {} (mã {}) vào thùng rác Drive", c.rel, twin.id),
                   std::move(trashed.error()));
        unseen.push_back(c);  // tried again on the next run
        break;
      }
      push_log(task, fmt::format("Tệp {} có hai bản trên Drive do lần đồng bộ bị ngắt trước đó tạo ra: bỏ bản có mã {} "
                                 "vào thùng rác",
                                 shown(c.rel), twin.id));
    }
  }
  return unseen;
}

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

// A NAS entry with its full path (a Drive entry has none).
RemoteEntry with_path(RemoteEntry e, std::string_view rel, const std::optional<fs::path>& nas_root) {
  if (nas_root && e.path.empty()) e.path = *nas_root / rel;
  return e;
}

// One side's walk, its files keyed by path on the walk's own thread, so the
// two sides of a NAS pair are keyed at once.
template <class Listing>
struct KeyedScan {
  Listing files;
  ScanGaps gaps;
  bool cancelled = false;
};

// Without `with_paths`, `path` is empty (with_path() gives it).
KeyedScan<LocalListing> scan_local_side(const fs::path& root, const CancelToken& cancel, bool with_paths) {
  LocalScan scanned = scan_tree(root, &cancel, with_paths);
  return {LocalListing(std::move(scanned.files)), std::move(scanned.gaps), scanned.cancelled};
}

// `path` is empty (with_path() gives it). The walk's records become entries
// as they join its list: one list of the tree, not a second to convert.
KeyedScan<RemoteListing> scan_nas_side(const fs::path& root, const CancelToken& cancel) {
  TreeScan<RemoteEntry> scanned = scan_tree_as<RemoteEntry>(root, &cancel, false, [](LocalFile&& f) {
    return RemoteEntry{std::string(), std::move(f.path), f.size, f.mtime, std::move(f.rel)};
  });
  return {RemoteListing(std::move(scanned.files)), std::move(scanned.gaps), scanned.cancelled};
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

}  // namespace

void SyncCtx::hold_roots() {
  // At most this many folders of each root stay open (the least recently used goes first).
  constexpr std::size_t kHeldFolders = 64;
  local_folders = std::make_unique<NasFolders>(local_root, kHeldFolders, NasFolders::RootIdentity{local_id.dev, local_id.ino});
  if (nas_root && nas_id) {
    nas_folders = std::make_unique<NasFolders>(*nas_root, kHeldFolders, NasFolders::RootIdentity{nas_id->dev, nas_id->ino});
  }
}

Result<std::string> run_sync(const SyncRunInput& run) {
  Task& task = *run.task;
  const Pair& pair = run.pair;
  const fs::path local_root(pair.local);
  Holes holes;

  if (root_name_is_junk(local_root)) return fail(junk_root_text(pair.local));
  if (const auto* nas = std::get_if<DestNas>(&pair.dest); nas && root_name_is_junk(nas->path)) {
    return fail(junk_root_text(nas->path));
  }

  // The state first: where the roots lay at the last good run decides whether
  // the local folder may be made, or listed at all.
  const fs::path file = state_file(run.state_dir, pair.id);
  StoredState stored = read_stored_state(file, std::holds_alternative<DestPhotos>(pair.dest));
  // Only the pairing reads `both`: a large one is indexed while the sides are listed.
  BlockingJob<PathSet> both_job = spawn_blocking(
      "sync_state", [paths = std::move(stored.both)]() mutable { return PathSet(std::move(paths)); });
  PathSet both;
  auto take_both = [&]() -> Result<void> {
    Result<PathSet> indexed = both_job.wait(CancelToken());
    if (!indexed) return fail(std::move(indexed.error()));
    both = std::move(*indexed);
    return {};
  };
  State state{{}, stored.state.sent, stored.state.album, {}};
  state.fs.local = file_system_of(local_root);
  if (root_moved(stored.state.fs.local, state.fs.local)) return fail(local_moved_text(pair.local));

  // 1. The local folder: made when missing, unless the run only sends.
  bool local_made = false;
  if (!is_dir(local_root)) {
    if (pair.mode == "up") return fail(fmt::format("Không mở được thư mục trên máy: {}", pair.local));
    std::error_code ec;
    fs::create_directories(local_root, ec);
    if (ec) return fail(os_error_text(ec));
    local_made = true;
  }

  // 2. The state's folder.
  {
    std::error_code ec;
    fs::create_directories(run.state_dir, ec);
    if (ec) return fail(os_error_text(ec));
  }

  // 3. The local scan, on the blocking pool while the destination is listed.
  set_stage(task, "Đang đọc thư mục trên máy…");
  Result<RootId> local_id = root_id(local_root);
  if (!local_id) return fail(fmt::format("Không mở được thư mục trên máy: {}", pair.local));
  // Only a Photos pair reads every file's path; the others join root and path
  // for the files they act on.
  const bool local_paths = std::holds_alternative<DestPhotos>(pair.dest);
  BlockingJob<KeyedScan<LocalListing>> local_job =
      spawn_blocking("scan_local", [local_root, local_paths, cancel = task.cancel] {
        return scan_local_side(local_root, cancel, local_paths);
      });
  LocalListing local;
  auto take_local = [&]() -> Result<void> {
    Result<KeyedScan<LocalListing>> scanned = local_job.wait(CancelToken());
    if (!scanned) return fail(std::move(scanned.error()));
    if (scanned->cancelled) return fail_cancelled();
    log_not_utf8(task, scanned->gaps, "trên máy");
    note_scan_gaps(holes, scanned->gaps, "trên máy");
    local = std::move(scanned->files);
    return {};
  };

  // Drive creates an earlier run sent without seeing them land.
  const fs::path creates = creates_file(run.state_dir, pair.id);
  const std::vector<NotedCreate> noted_creates =
      std::holds_alternative<DestDrive>(pair.dest) ? read_creates(creates) : std::vector<NotedCreate>{};
  std::vector<NotedCreate> unseen_creates;

  // 4. The destination.
  auto ctx = std::make_shared<SyncCtx>();
  ctx->local_root = local_root;
  ctx->task = run.task;
  ctx->chunk_mb = run.ctx->cfg.chunk_mb;
  ctx->local_id = *local_id;
  RemoteListing remote;
  Holes remote_holes;
  if (const auto* nas = std::get_if<DestNas>(&pair.dest)) {
    const fs::path nas_root(nas->path);
    Result<RootId> nas_id = root_id(nas_root);
    if (!nas_id) return fail(nas_missing_text(nas->path));
    state.fs.dest = file_system_of(nas_root);
    if (root_moved(stored.state.fs.dest, state.fs.dest)) return fail(nas_missing_text(nas->path));
    BlockingJob<KeyedScan<RemoteListing>> nas_job =
        spawn_blocking("scan_local", [nas_root, cancel = task.cancel] { return scan_nas_side(nas_root, cancel); });
    if (auto l = take_local(); !l) return fail(std::move(l.error()));
    set_stage(task, "Đang đọc danh sách tệp ở nơi đồng bộ…");
    Result<KeyedScan<RemoteListing>> nas_scan = nas_job.wait(CancelToken());
    if (!nas_scan) return fail(std::move(nas_scan.error()));
    if (nas_scan->cancelled) return fail_cancelled();
    if (auto b = take_both(); !b) return fail(std::move(b.error()));
    // An unmounted share leaves its empty mount-point folder behind. Once
    // the file system is on record, that test has been made above, and an
    // emptied folder on the same share is only an empty side.
    if (stored.state.fs.dest.empty() && nas_scan->files.empty() && !both.empty() && !is_mount_point(nas_root)) {
      return fail(nas_missing_text(nas->path));
    }
    log_not_utf8(task, nas_scan->gaps, "trên NAS");
    note_scan_gaps(remote_holes, nas_scan->gaps, "trên NAS");
    remote = std::move(nas_scan->files);
    ctx->nas_root = nas_root;
    ctx->nas_id = *nas_id;
  } else if (const auto* drive = std::get_if<DestDrive>(&pair.dest)) {
    GoogleClient client = google_client_new(run.ctx->google, drive->k);
    const std::string root = drive->id.empty() ? std::string("root") : drive->id;
    set_stage(task, "Đang đọc danh sách tệp ở nơi đồng bộ…");
    if (auto checked = check_drive_folder(client, root, task.cancel); !checked) return fail(std::move(checked.error()));
    DriveTwins twins;
    Result<RemoteListing> listed = list_drive_tree(client, root, task, remote_holes, twins);
    if (!listed) return fail(std::move(listed.error()));
    if (auto l = take_local(); !l) return fail(std::move(l.error()));
    if (auto b = take_both(); !b) return fail(std::move(b.error()));
    remote = std::move(*listed);
    if (!noted_creates.empty()) unseen_creates = settle_creates(client, task, noted_creates, remote, twins);
    ctx->drive = drive_ctx_new(client, root);
    ctx->client = std::move(client);
  } else {
    // Photos only ever receives: its own branch, which keeps `both` as read.
    const DestPhotos& photos = std::get<DestPhotos>(pair.dest);
    if (auto l = take_local(); !l) return fail(std::move(l.error()));
    return run_photos_sync({google_client_new(run.ctx->google, photos.k), run.task, photos, &local,
                            std::move(stored.state),
                            [&](const State& s) -> Result<void> {
                              if (pair_changed(run)) return {};
                              return write_state_file(file, s);
                            }});
  }

  ctx->hold_roots();

  // 5. The plan, with deletions held back while a listing is not to be trusted.
  if (!remote_holes.reason.empty()) holes.note(remote_holes.incomplete, remote_holes.reason);
  if (local_made) holes.note(false, "thư mục trên máy vừa được tạo lại");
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
  PlanRules rules{pair.mode, pair.del, holes.reason.empty(), std::holds_alternative<DestDrive>(pair.dest), {}};
  SyncPlan plan = plan_sync(paired, local, remote, rules);
  if (plan.unsure_times > 0) {
    // Some file of one size has another time on each side, one of them
    // outside what every file system holds: what the sides can hold decides
    // whether they differ at all.
    rules.times = kept_time_range(local_root).common(ctx->nas_root ? kept_time_range(*ctx->nas_root) : kDriveTimes);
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

  // 6. Totals.
  std::uint64_t total = 0;
  for (const std::string& rel : plan.uploads) total += local.at(rel).size;
  for (const std::string& rel : plan.downloads) total += remote.at(rel).size;
  task.total.store(total);
  task.files.store(plan.uploads.size() + plan.downloads.size() + plan.deletions());

  // The paths both sides hold after the run: the same ones, the kept ones and
  // the transferred ones (views into the lists given).
  auto both_after = [&](const auto& same, const std::unordered_set<std::string>& transferred) {
    std::vector<std::string_view> out(same.begin(), same.end());
    out.insert(out.end(), plan.kept.begin(), plan.kept.end());
    out.insert(out.end(), transferred.begin(), transferred.end());
    return out;
  };
  // Whether those are the paths the file holds: the plan counted the same
  // ones that are in `both`, the kept ones are there by definition, and the
  // transferred ones are few.
  const std::size_t same_count = plan.same.size();
  const bool same_all_stored = plan.same_in_both == same_count;
  auto as_stored = [&](const std::unordered_set<std::string>& transferred) {
    return same_all_stored && same_count + plan.kept.size() + transferred.size() == both.size() &&
           std::all_of(transferred.begin(), transferred.end(), [&](const std::string& p) { return both.contains(p); });
  };

  // 7. Nothing to do.
  if (plan.nothing_to_do()) {
    if (unseen_creates != noted_creates) {
      if (auto w = write_creates(creates, unseen_creates); !w) return fail(std::move(w.error()));
    }
    const std::size_t same = plan.same.size();
    if (auto w = write_state(run, file, stored, std::move(state), both_after(plan.same, {}), as_stored({})); !w) {
      return fail(std::move(w.error()));
    }
    return fmt::format("Đã đồng bộ ({} tệp giống nhau).", same);
  }

  // 8. The work: uploads, downloads, remote deletions, local deletions.
  const std::size_t ups = plan.uploads.size();
  const std::size_t downs = plan.downloads.size();
  const std::uint64_t dels = plan.deletions();
  set_stage_owned(task, fmt::format("Đồng bộ: {} lên · {} về · {} xoá ({})", ups, downs, dels, human_size(total)));
  std::vector<std::pair<SyncItem, std::string>> queue;
  queue.reserve(ups + downs + dels);
  // Every Drive create is noted before it is sent.
  std::unordered_set<std::string_view> unseen_paths;
  for (const NotedCreate& c : unseen_creates) unseen_paths.insert(c.rel);
  std::vector<NotedCreate> new_creates;
  for (const std::string& rel : plan.uploads) {
    std::optional<std::string> remote_id;
    const RemoteEntry* r = remote.find(rel);
    if (r && !r->id.empty()) remote_id = r->id;
    const LocalFile& file = local.at(rel);
    const bool creates_on_drive = ctx->client && !r;
    if (creates_on_drive) new_creates.push_back({rel, file.size, file.mtime});
    queue.emplace_back(SyncUpload{std::move(remote_id), with_path(file, local_root), plan.replace_folders.contains(rel),
                                  creates_on_drive && unseen_paths.contains(rel)},
                       fmt::format("↑ {}", rel));
  }
  // What stays noted: every create not seen on Drive yet (one that this run
  // made again may still land a second time), and this run's that did not
  // come back done.
  auto all_creates = [&](const std::unordered_set<std::string>* landed) {
    std::vector<NotedCreate> out = unseen_creates;
    for (const NotedCreate& c : new_creates) {
      if ((!landed || !landed->contains(c.rel)) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
  };
  const std::vector<NotedCreate> sent_creates = all_creates(nullptr);
  if (sent_creates != noted_creates) {
    if (auto w = write_creates(creates, sent_creates); !w) return fail(std::move(w.error()));
  }
  for (const std::string& rel : plan.downloads) {
    queue.emplace_back(SyncDownload{rel, with_path(remote.at(rel), rel, ctx->nas_root), plan.replace_folders.contains(rel)},
                       fmt::format("↓ {}", rel));
  }
  for (const std::string& rel : plan.remote_deletes) {
    queue.emplace_back(SyncDeleteRemote{rel, with_path(remote.at(rel), rel, ctx->nas_root)}, fmt::format("xoá {}", rel));
  }
  for (const std::string& rel : plan.local_deletes) {
    queue.emplace_back(SyncDeleteLocal{rel}, fmt::format("xoá {}", rel));
  }
  // The listings go; the same paths outlive them.
  const std::vector<std::string> same(plan.same.begin(), plan.same.end());
  plan.same.clear();
  local.clear();
  remote.clear();
  ctx->stamp = run_stamp(*task.clock);
  Result<void> pooled = run_pool(run.task, std::move(queue), [ctx, task = run.task](auto&& work) {
    sync_item_task(ctx, task, std::move(work.first), std::move(work.second));
  });
  if (!pooled) return fail(std::move(pooled.error()));
  if (auto flushed = ctx->flush.flush(); !flushed) return fail(std::move(flushed.error()));

  // 9. The end.
  std::unordered_set<std::string> transferred;
  {
    MutexLock lock(ctx->transferred_mu);
    transferred = std::move(ctx->transferred);
  }
  if (const std::vector<NotedCreate> left = all_creates(&transferred); left != sent_creates) {
    if (auto w = write_creates(creates, left); !w) return fail(std::move(w.error()));
  }
  if (auto w = write_state(run, file, stored, std::move(state), both_after(same, transferred), as_stored(transferred));
      !w) {
    return fail(std::move(w.error()));
  }
  // A run of which every item failed did nothing: it fails, with the items'
  // own errors in the list, rather than read "done".
  if (const std::uint64_t did = ctx->uploaded.load() + ctx->downloaded.load() + ctx->deleted.load(); did == 0) {
    return fail(fmt::format("Không đồng bộ được tệp nào ({} tệp lỗi)", ups + downs + dels));
  }
  // What was done, not what was planned: failed items are in the error list.
  return fmt::format("Đồng bộ xong: {} lên · {} về · {} xoá ({})", ctx->uploaded.load(), ctx->downloaded.load(),
                     ctx->deleted.load(), human_size(task.done.load()));
}

}  // namespace brimvale
