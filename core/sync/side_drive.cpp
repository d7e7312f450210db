// The Drive side of a sync run: a folder of My Drive or a shared drive,
// listed depth first and written through the Drive client.
//
// A create that a killed run sent may reach Drive only after the next run
// listed the folder and sent it again, so every create is noted, with its
// path, size and time, in the pair's file "{id}.creates" beside its state
// before it goes out, and stays noted until a listing shows the file; the
// twin of the same size and time that a repeat made then goes to Drive's
// trash, and an upload of a noted path first looks whether the file landed.
#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/google/export.hpp"
#include "core/google/folders.hpp"
#include "core/google/item.hpp"
#include "core/google/list.hpp"
#include "core/google/meta.hpp"
#include "core/google/trash.hpp"
#include "core/google/upload.hpp"
#include "core/jobs/drive_download.hpp"
#include "core/lib/names.hpp"
#include "core/lib/rfc3339.hpp"
#include "core/sync/side.hpp"
#include "core/sync/state.hpp"
#include "core/task/runner.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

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

class DriveSide final : public SyncSide {
 public:
  DriveSide(GoogleClient client, std::string root, fs::path creates, std::uint64_t chunk_mb)
      : client_(std::move(client)), root_(std::move(root)), creates_(std::move(creates)), chunk_mb_(chunk_mb) {}

  Result<std::string> open(Task&, std::string_view) override {
    noted_ = read_creates(creates_);
    written_ = noted_;
    return std::string();
  }

  Result<RemoteListing> list(Task& task, Holes& holes) override {
    if (auto checked = check_drive_folder(client_, root_, task.cancel); !checked) return fail(std::move(checked.error()));
    return list_drive_tree(client_, root_, task, holes, twins_);
  }

  Result<void> settle(Task& task, const RemoteListing& listing, const PathSet&, Holes&) override {
    if (!noted_.empty()) unseen_ = settle_creates(client_, task, noted_, listing, twins_);
    for (const NotedCreate& c : unseen_) unseen_paths_.insert(c.rel);
    twins_.clear();
    drive_ = drive_ctx_new(client_, root_);
    return {};
  }

  bool holds_file_and_folder_of_one_name() const override { return true; }
  TimeRange kept_times() const override { return kDriveTimes; }

  void plan_put(SyncUpload& item, const RemoteEntry* there) override {
    if (there && !there->id.empty()) item.remote_id = there->id;
    if (there) return;
    const std::string& rel = item.file.rel;
    sent_.push_back({rel, item.file.size, item.file.mtime});
    item.look_first = unseen_paths_.contains(rel);
  }

  // What stays noted: every create not seen on Drive yet (one that this run
  // made again may still land a second time), and this run's that did not
  // come back done.
  Result<void> remember_sends(const std::unordered_set<std::string>* landed) override {
    std::vector<NotedCreate> notes = unseen_;
    for (const NotedCreate& c : sent_) {
      if ((!landed || !landed->contains(c.rel)) && std::find(notes.begin(), notes.end(), c) == notes.end()) {
        notes.push_back(c);
      }
    }
    if (notes == written_) return {};
    if (auto w = write_creates(creates_, notes); !w) return fail(std::move(w.error()));
    written_ = std::move(notes);
    return {};
  }

  Result<void> put(SyncCtx&, Task& task, const SyncUpload& item) override {
    const LocalFile& file = item.file;
    const auto [parent, name] = rel_dir_and_name(file.rel);
    Result<std::string> folder = ensure_folder_path(*drive_, parent, task.cancel);
    if (!folder) return fail(std::move(folder.error()));
    if (item.look_first) {
      // The create a killed run sent may have landed since the listing.
      Result<Listing> there = list_children(client_, *folder, false, task.cancel);
      if (!there) return fail(std::move(there.error()));
      for (const Item& f : there->items) {
        if (f.name == name && !f.is_folder() && f.size == file.size) {
          push_log(task, fmt::format("Tệp {} đã có trên Drive (lần đồng bộ bị ngắt trước đó đã gửi): không gửi lại",
                                     file.rel));
          return {};
        }
      }
    }
    std::uint64_t counted = 0;
    Result<std::string> id = upload_file(
        client_, file.path, name, *folder, item.remote_id, chunk_mb_,
        [&](std::uint64_t n) {
          counted += n;
          task.done.fetch_add(n);
        },
        task.cancel);
    if (!id) {
      task.done.fetch_sub(counted);
      return fail(std::move(id.error()));
    }
    return {};
  }

  Result<void> fetch(SyncCtx& ctx, Task& task, const SyncDownload& item) override {
    Item drive_item;
    drive_item.id = item.entry.id;
    drive_item.name = item.rel;
    drive_item.size = item.entry.size;
    if (kDriveTimes.clamp(item.entry.mtime) == item.entry.mtime) {
      drive_item.modifiedTime = rfc3339_utc(item.entry.mtime, 0);
    }
    std::uint64_t written_bytes = 0;
    auto written = write_in_place(ctx, *ctx.local_folders, ctx.local_root, item.rel, item.replaces_folder,
                                  [&](const StageAt& at) -> Result<PartFile> {
      auto got = download_to_part(client_, task, drive_item, at.dir, "", at.shown);
      if (!got) return fail(std::move(got.error()));
      written_bytes = got->bytes;
      return std::move(got->part);
    });
    if (!written) task.done.fetch_sub(written_bytes);  // counted, but the file did not take its place
    return written;
  }

  Result<void> trash(SyncCtx&, Task& task, const SyncDeleteRemote& item) override {
    return trash_file(client_, item.entry.id, task.cancel);
  }

 private:
  const GoogleClient client_;
  const std::string root_;
  const fs::path creates_;
  const std::uint64_t chunk_mb_;
  std::shared_ptr<DriveCtx> drive_;  // made by settle(), rooted at root_
  DriveTwins twins_;                 // from list() to settle()
  std::vector<NotedCreate> noted_;   // as the file held them
  std::vector<NotedCreate> unseen_;  // of those, what the listing did not show
  std::unordered_set<std::string_view> unseen_paths_;  // their paths (views into unseen_)
  std::vector<NotedCreate> sent_;    // this run's creates, planned
  std::vector<NotedCreate> written_; // what the file holds now
};

}  // namespace

std::unique_ptr<SyncSide> drive_side(GoogleClient client, std::string root, fs::path creates, std::uint64_t chunk_mb) {
  return std::make_unique<DriveSide>(std::move(client), std::move(root), std::move(creates), chunk_mb);
}

}  // namespace brimvale
