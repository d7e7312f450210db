#include "core/jobs/download_bundle.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/google/error_text.hpp"
#include "core/google/export.hpp"
#include "core/google/meta.hpp"
#include "core/google/request.hpp"
#include "core/jobs/download_pool.hpp"
#include "core/jobs/drive_download.hpp"
#include "core/lib/local_file.hpp"
#include "core/lib/names.hpp"
#include "core/lib/rfc3339.hpp"
#include "core/pack/in_order.hpp"
#include "core/pack/out_file.hpp"
#include "core/pack/write_7z.hpp"
#include "core/task/pool.hpp"
#include "core/task/runner.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

namespace fs = std::filesystem;

// A bundle fetch moves one file of at most kMemoryBodyCap through memory;
// one that stops moving for this long fails the attempt.
constexpr std::chrono::seconds kBundleStall{900};

// An id names a local file only when it is made of the characters Drive's own
// ids use, so no id can reach outside the temporary folder.
bool safe_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One name per file inside the temporary folder: its Drive id when that is
// safe and not used yet (the same file may sit at two places), else the
// first of "f{n}", "f{n}-2", ... that no earlier file took (an id may itself
// read "f3").
std::vector<std::string> temp_names(const std::vector<DlFile>& files) {
  std::vector<std::string> out;
  std::set<std::string> used;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = safe_id(files[i].item.id) ? files[i].item.id : std::string();
    for (unsigned n = 1; name.empty() || !used.insert(name).second; ++n) {
      name = n == 1 ? fmt::format("f{}", i) : fmt::format("f{}-{}", i, n);
    }
    out.push_back(std::move(name));
  }
  return out;
}

// The body of one in-memory fetch: held in memory, spilled to a temporary
// file once it passes `cap` (an export's size is unknown beforehand).
struct MemoryBody {
  Task& task;
  fs::path spill_path;
  std::uint64_t cap = 0;       // what the fetch's share of the budget allows
  std::uint64_t expected = 0;  // the size Drive listed, 0 when unknown
  int status = 0;
  std::string error_body;
  std::string data;
  UniqueFd spill;
  bool spilled = false;
  std::uint64_t length = 0;

  Result<void> on_head(const HttpResponse& head) {
    status = head.status;
    error_body.clear();
    data.clear();
    length = 0;
    // One allocation of the size Drive gave, so the buffer never doubles.
    if (is_2xx(status) && expected > 0) data.reserve(static_cast<std::size_t>(std::min(expected, cap)));
    return {};
  }
  Result<void> on_body(std::string_view piece) {
    if (!is_2xx(status)) {
      if (error_body.size() < kErrorBodyCap) error_body.append(piece.substr(0, kErrorBodyCap - error_body.size()));
      return {};
    }
    if (task.cancel.cancelled()) return fail_cancelled();
    length += piece.size();
    if (!spilled && data.size() + piece.size() > cap) {
      std::error_code ec;
      fs::create_directories(spill_path.parent_path(), ec);
      const int fd = ::open(spill_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) return fail(write_error(spill_path, errno));
      spill = UniqueFd(fd);
      spilled = true;
      if (auto w = write_all(spill.get(), data); !w) return Unexpected(std::move(w.error()));
      std::string().swap(data);
    }
    if (spilled) {
      if (auto w = write_all(spill.get(), piece); !w) return Unexpected(std::move(w.error()));
    } else {
      data.append(piece);
    }
    return {};
  }
  void discard() {
    spill.reset();
    if (spilled) ::unlink(spill_path.c_str());
  }
};

struct Fetched {
  BundleMessage msg;
  std::uint64_t bytes = 0;
};

// The share of the body budget a fetch of up to `bytes` into memory takes:
// the body, and while it is compressed, its compressed bytes too.
std::uint64_t memory_share(std::uint64_t bytes, std::uint32_t level) {
  return level > 0 ? 2 * bytes + 1024 : bytes;
}

// Into memory (or its spill file) within `lease` (none: straight into the
// spill file): one request, the status checked, the body whole, compressed
// when the archive is. Gives the message to hand over.
Result<Fetched> fetch_into_memory(const BundleCtx& ctx, const DlFile& file, const fs::path& spill, BundleLease lease,
                                  std::uint64_t cap) {
  Task& task = *ctx.task;
  auto body = std::make_shared<MemoryBody>(
      MemoryBody{.task = task, .spill_path = spill, .cap = lease ? cap : 0, .expected = file.item.size});
  GoogleRequest request;
  request.url = download_url(ctx.client, file.item);
  request.stall_timeout = kBundleStall;
  request.sink = std::make_shared<ResponseSink>(ResponseSink{
      .on_head = [body](const HttpResponse& head) { return body->on_head(head); },
      .on_body = [body](std::string_view piece) { return body->on_body(piece); },
  });
  auto sent = send_with_retry(ctx.client, request, task.cancel);
  auto failed = [&](Error e) -> Result<Fetched> {
    body->discard();
    if (task.cancel.cancelled()) return fail_cancelled();
    return fail(std::move(e));
  };
  if (!sent) return failed(std::move(sent.error()));
  // An error reply is never taken for the file's content.
  if (!is_2xx(sent->status)) {
    return failed(Error::fatal(
        google_error_text(static_cast<std::uint16_t>(sent->status), utf8_lossy(body->error_body))));
  }
  if (sent->body_error) return failed(Error(fmt::format("Rớt mạng khi tải {}: {}", file.item.name, *sent->body_error)));
  if (auto short_body = body_size_error(file.item, body->length)) return failed(std::move(*short_body));
  const std::int64_t mtime = rfc3339_seconds_or_zero(file.item.modifiedTime);
  if (body->spilled) {
    if (auto c = body->spill.close(); !c) return failed(std::move(c.error()));
    auto packed = pack_bundle_file(BundleTempFile{file.rel, spill, mtime}, ctx.level, task.cancel);
    if (!packed) return failed(std::move(packed.error()));
    return Fetched{std::move(*packed), body->length};
  }
  lease.shrink_to(memory_share(body->data.size(), ctx.level));
  auto packed = pack_bundle_body(BundleMemory{file.rel, std::move(body->data), mtime, std::move(lease)}, ctx.level);
  if (!packed) return failed(std::move(packed.error()));
  return Fetched{std::move(*packed), body->length};
}

// Hands a message to the writer.
Result<void> hand_over(const BundleCtx& ctx, BundleMessage msg) {
  Sender<BundleMessage> tx = ctx.tx;  // each attempt its own sending end
  switch (tx.send(std::move(msg), ctx.task->cancel)) {
    case ChannelStatus::ok: return {};
    case ChannelStatus::closed: return fail(bundle_stopped_error());
    case ChannelStatus::cancelled: break;
  }
  return fail_cancelled();
}

fs::path archive_path(const BundleJob& job, std::string_view ext) {
  return join_path(job.out, fmt::format("{}.{}", job.base, ext));
}

}  // namespace

Error bundle_stopped_error() { return Error("Bộ ghi ZIP đã dừng"); }

void fetch_for_bundle(const std::string& name, const DlFile& file, const BundleCtx& ctx, const std::string& temp_name) {
  Task& task = *ctx.task;
  const bool exported = export_type(file.item.mimeType).has_value();
  const bool small = exported || file.item.size < ctx.threshold;
  const fs::path temp_file = join_path(ctx.temp, temp_name);
  retry_item(ctx.task, name, [&]() -> Result<void> {
    // A body fits in memory when it is small enough and the budget has room
    // for it; an export, whose size is not known, always takes this way and
    // goes to its spill file when it gets no share.
    const std::uint64_t cap = exported ? kMemoryBodyCap : file.item.size;
    BundleLease lease;
    if (small && cap <= kMemoryBodyCap) lease = BundleLease::take(ctx.budget, memory_share(cap, ctx.level));
    if (lease || (small && exported)) {
      auto got = fetch_into_memory(ctx, file, temp_file, std::move(lease), cap);
      if (!got) return fail(std::move(got.error()));
      task.done.fetch_add(got->bytes);
      if (auto r = hand_over(ctx, std::move(got->msg)); !r) {
        task.done.fetch_sub(got->bytes);
        return r;
      }
      ctx.handed->fetch_add(1);
    } else if (small || ctx.bundle_all) {
      if (auto r = download_drive_file(ctx.client, task, file.item, temp_file); !r) return r;
      std::error_code ec;
      const std::uintmax_t arrived = fs::file_size(temp_file, ec);
      // The bytes arrived, but not into the archive.
      auto take_back = [&](Result<void> r) {
        if (!ec) task.done.fetch_sub(arrived);
        return r;
      };
      // Compressed here, at the archive's level, so the writer only copies.
      auto body = pack_bundle_file(BundleTempFile{file.rel, temp_file, rfc3339_seconds_or_zero(file.item.modifiedTime)},
                                   ctx.level, task.cancel);
      if (!body) return take_back(fail(std::move(body.error())));
      if (auto r = hand_over(ctx, std::move(*body)); !r) return take_back(std::move(r));
      ctx.handed->fetch_add(1);
    } else {
      const fs::path target = join_path(ctx.out, file.rel);
      if (auto r = download_drive_file(ctx.client, task, file.item, target, ctx.parts.get()); !r) return r;
      if (ctx.flush) ctx.flush->note(target.parent_path());
    }
    task.ok.fetch_add(1);
    return {};
  });
}

std::pair<std::vector<DlFile>, std::vector<DlFile>> split_small_files(std::vector<DlFile> files,
                                                                      std::uint64_t threshold) {
  std::pair<std::vector<DlFile>, std::vector<DlFile>> out;
  for (DlFile& f : files) (f.item.size < threshold ? out.first : out.second).push_back(std::move(f));
  return out;
}

std::optional<LocalFile> next_downloaded_file(std::span<const DlFile>& rest, const fs::path& folder) {
  while (!rest.empty()) {
    const DlFile& f = rest.front();
    rest = rest.subspan(1);
    const fs::path path = join_path(folder, f.rel);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    return LocalFile{path, f.rel, static_cast<std::uint64_t>(st.st_size), rfc3339_seconds_or_zero(f.item.modifiedTime)};
  }
  return std::nullopt;
}

void map_large_allocations() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

Result<std::string> run_zip_bundle(BundleJob job) {
  Task& task = *job.task;
  const fs::path archive = archive_path(job, "zip");
  auto [tx, rx] = make_bundle_channel();
  // The archive is made before the first fetch: when it cannot be, the
  // channel is closed before any hand-over, so every small file fails alike
  // (none is counted as fetched into an archive that never came), however
  // the writer's thread would have been scheduled.
  Result<BundleZipFile> opened = open_bundle_zip(archive);
  if (opened && job.parts) job.parts->note(-1, opened->part.name(), archive.parent_path());
  std::optional<BlockingJob<Result<std::uint64_t>>> writer;
  if (opened) {
    writer.emplace(spawn_blocking("write_bundle_zip", [rx = std::move(rx), out = std::move(*opened), task = job.task,
                                                       level = job.level]() mutable {
      return write_bundle_zip(std::move(rx), std::move(out), *task, level);
    }));
  } else {
    rx.close();
  }
  const std::uint64_t total = listed_bytes(job.files);
  set_stage_owned(task, fmt::format("Đang tải {} tệp ({}) và gom vào {}…", job.files.size(), human_size(total),
                                    utf8_lossy(archive.filename().string())));

  struct Item {
    DlFile file;
    std::string temp_name;
  };
  std::vector<Item> items;
  {
    std::vector<std::string> names = temp_names(job.files);
    for (std::size_t i = 0; i < job.files.size(); ++i) items.push_back({std::move(job.files[i]), std::move(names[i])});
  }
  Result<void> pool;
  auto handed = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    auto ctx = std::make_shared<const BundleCtx>(BundleCtx{
        .tx = std::move(tx),
        .client = job.client,
        .out = job.out,
        .temp = job.temp,
        .task = job.task,
        .threshold = job.threshold,
        .bundle_all = job.all,
        .flush = job.flush,
        .parts = job.parts,
        .budget = std::make_shared<BundleBodyBudget>(kBundleBodyBytes),
        .level = job.level,
        .handed = handed,
    });
    pool = run_pool(job.task, std::move(items),
                    [ctx](Item it) { fetch_for_bundle(it.file.rel, it.file, *ctx, it.temp_name); });
  }
  // The last sending end went with the workers' context: the writer now
  // finishes once it has taken what was sent.
  // The writer's own result inside the blocking job's.
  Result<std::uint64_t> written = [&]() -> Result<std::uint64_t> {
    if (!writer) return fail(std::move(opened.error()));
    Result<Result<std::uint64_t>> ended = writer->wait(CancelToken());
    if (!ended) return fail(std::move(ended.error()));
    return std::move(*ended);
  }();
  // A file handed over is done once the archive holds it: not when the
  // writer failed, nor when it dropped the file on a cancellation.
  task.ok.fetch_sub(handed->load() - std::min(handed->load(), written ? *written : 0));
  if (!written) return fail(std::move(written.error()));
  if (!pool) return fail(std::move(pool.error()));
  std::string note;
  if (*written > 0) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(archive, ec);
    note = fmt::format(" · {} tệp gom vào {} ({})", *written, utf8_lossy(archive.filename().string()),
                       human_size(ec ? 0 : size));
    if (job.flush) job.flush->note(job.out);
  }
  return fmt::format("Xong: {} tệp ({}){} → {}", task.ok.load(), human_size(task.done.load()), note, job.out_text);
}

Result<std::string> run_7z_bundle(BundleJob job) {
  Task& task = *job.task;
  const std::uint64_t total = listed_bytes(job.files);
  std::vector<DlFile> a, b;
  if (job.all) {
    a = std::move(job.files);
  } else {
    std::tie(a, b) = split_small_files(std::move(job.files), job.threshold);
  }
  set_stage_owned(task, fmt::format("Đang tải {} tệp ({})…", a.size() + b.size(), human_size(total)));
  if (auto r = download_files(std::move(b), job.client, job.task, job.out, job.flush, job.parts); !r) {
    return fail(std::move(r.error()));
  }
  // The files of A are done once the published archive holds them; on any
  // way out before that, they are not counted.
  const std::uint64_t ok_before_archive = task.ok.load();
  bool published = false;
  struct Uncount {
    Task& task;
    const std::uint64_t& ok;
    const bool& published;
    ~Uncount() {
      if (!published) task.ok.store(ok);
    }
  } uncount{task, ok_before_archive, published};
  if (auto r = download_files(a, job.client, job.task, job.temp, nullptr); !r) return fail(std::move(r.error()));
  std::vector<LocalFile> entries;
  std::span<const DlFile> rest(a);
  while (auto e = next_downloaded_file(rest, job.temp)) entries.push_back(std::move(*e));
  if (!entries.empty()) {
    const fs::path archive = archive_path(job, "7z");
    set_stage_owned(task, fmt::format("Đang nén {} tệp thành {}…", entries.size(), utf8_lossy(archive.string())));
    UniqueFd dir(::open(job.out.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(write_error(archive, errno));
    auto part = PartFile::create(dir.get(), archive.filename().native() + ".part");
    if (!part) {
      if (part.error().error == ELOOP) return fail(nas_link_error(archive, job.out / part.error().name));
      return fail(write_error(archive, part.error().error));
    }
    if (job.parts) job.parts->note(dir.get(), part->name(), job.out);
    auto file = OutFile::adopt(part->fd(), kOutBuffer);
    if (!file) return fail(write_error(archive, file.error()));
    // Those bytes were counted while downloading: the writer's progress goes
    // into a counter nothing reads.
    std::atomic<std::uint64_t> unread{0};
    auto packed = run_blocking("download_7z", [&, threads = pack_thread_count(task.limit.load())] {
      return write_7z(entries, std::move(*file), archive.string(), job.level, task.cancel, unread, threads,
                      SevenZEntryTimes::from_listing);
    });
    if (!packed) {
      // The writer names the entry it was reading when the cancel came; the
      // job's own end is the plain cancellation.
      if (task.cancel.cancelled()) return fail_cancelled();
      return fail(std::move(packed.error()));
    }
    if (auto put = part->publish(archive.filename().native()); !put) {
      if (put.error().error == ELOOP) return fail(publish_error(put.error(), archive));
      return fail(write_error(archive, put.error().error));
    }
    if (job.flush) job.flush->note(job.out);
  }
  published = true;
  return fmt::format("Xong: {} tệp ({}) → {}", task.ok.load(), human_size(task.done.load()), job.out_text);
}

}  // namespace brimvale
