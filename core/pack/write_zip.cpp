#include "core/pack/write_zip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/lib/names.hpp"
#include "core/pack/in_order.hpp"
#include "core/pack/out_file.hpp"
#include "core/pack/source_watch.hpp"
#include "core/pack/zip_writer.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kCopyBuffer = kZipCopyPiece;
// Deflate entries up to this size are compressed ahead by the other threads;
// a larger one is one Deflate stream the writing thread makes as it reads.
constexpr std::uint64_t kAheadEntryMax = 16ull << 20;

Error pack_error(const LocalFile& f, std::string cause) {
  return Error::with_cause_text(fmt::format("Lỗi khi nén {}", f.rel), std::move(cause));
}

// The writer refused the entry or could not write it (a size the entry's
// form cannot hold, a full disk): the text says why.
Error writer_error(const LocalFile& f, const Error& cause) {
  return Error(fmt::format("Lỗi khi nén {}: {}", f.rel, cause.text()));
}

Error open_error(const LocalFile& f) {
  return Error::with_cause_text(fmt::format("Không đọc được {}", f.path.string()), os_error_text(errno));
}

// One entry compressed ahead: its raw Deflate bytes and what the header needs.
struct Compressed {
  std::vector<std::uint8_t> packed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Compressed as the writing thread's own stream would compress it.
Result<Compressed> deflate_entry(const LocalFile& f, int level, const CancelToken& cancel,
                                 const std::atomic<bool>& stop) {
  UniqueFd src(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return fail(open_error(f));
  auto watch = SourceWatch::at_open(src.get(), f);
  if (!watch) return fail(std::move(watch.error()));
  Compressed out;
  auto got = deflate_file(
      src.get(), level,
      [&](std::span<const std::uint8_t> piece) -> Result<void> {
        out.packed.insert(out.packed.end(), piece.begin(), piece.end());
        return {};
      },
      [&] { return cancel.cancelled() || stop.load(std::memory_order_relaxed); });
  if (!got) return fail(pack_error(f, got.error().text()));
  if (auto same = watch->at_end(src.get(), f, got->size, f.size); !same) return fail(std::move(same.error()));
  out.crc = got->crc;
  out.size = got->size;
  return out;
}

}  // namespace

Result<void> write_zip(const std::vector<LocalFile>& files, const std::string& out,
                       std::uint32_t level, const CancelToken& cancel,
                       std::atomic<std::uint64_t>& done, unsigned threads) {
  auto file = OutFile::create(out, kOutBuffer);
  if (!file) {
    return fail(Error::with_cause_text(fmt::format("Không tạo được {}", out),
                                       os_error_text(file.error())));
  }
  ZipWriter zip(std::move(*file));
  auto buf = std::make_unique<std::uint8_t[]>(kCopyBuffer);

  // With more than one thread, the Deflate entries that fit in memory are
  // compressed ahead, in entry order, while this thread writes.
  std::vector<ZipEntryOptions> options;
  options.reserve(files.size());
  std::vector<InOrder<Compressed>::Job> jobs;
  std::vector<bool> ahead(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LocalFile& f = files[i];
    options.push_back(zip_entry_options(f.rel, f.size, level, f.mtime));
    const ZipEntryOptions& o = options.back();
    if (threads > 1 && o.method == ZipMethod::deflate && f.size <= kAheadEntryMax) {
      ahead[i] = true;
      const int z_level = static_cast<int>(o.deflate_level);
      jobs.push_back({f.size, [&f, z_level, &cancel](const std::atomic<bool>& stop, unsigned) {
                        return deflate_entry(f, z_level, cancel, stop);
                      }});
    }
  }
  InOrder<Compressed> compressed(std::move(jobs), threads, threads * 2 * kAheadEntryMax);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const LocalFile& f = files[i];
    if (cancel.cancelled()) return fail_cancelled();
    if (ahead[i]) {
      auto c = compressed.next();
      if (!c) return fail(std::move(c.error()));
      if (auto r = zip.add_whole(archive_entry_name(f.rel), options[i], c->crc, c->size, c->packed); !r) return r;
      done.fetch_add(c->size, std::memory_order_relaxed);
      continue;
    }
    if (auto r = zip.start_entry(archive_entry_name(f.rel), options[i]); !r) return r;
    UniqueFd src(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src) return fail(open_error(f));
    auto watch = SourceWatch::at_open(src.get(), f);
    if (!watch) return fail(std::move(watch.error()));
    std::uint64_t read = 0;
    for (;;) {
      if (cancel.cancelled()) return fail(pack_error(f, cancelled_error().text()));
      long n = read_retry(src.get(), buf.get(), kCopyBuffer);
      if (n < 0) return fail(pack_error(f, os_error_text(errno)));
      if (n == 0) break;
      read += static_cast<std::uint64_t>(n);
      // A file that grows past its listing is not followed to its new end.
      if (watch->past_listing(read)) return fail(source_changed_error(f));
      done.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      if (auto r = zip.write(buf.get(), static_cast<std::size_t>(n)); !r) {
        return fail(writer_error(f, r.error()));
      }
    }
    if (auto same = watch->at_end(src.get(), f, read, f.size); !same) return fail(std::move(same.error()));
    if (auto r = zip.end_entry(); !r) return fail(writer_error(f, r.error()));
  }
  return zip.finish();
}

}  // namespace brimvale
