#include "core/pack/write_7z.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <zlib.h>

#include "core/lib/names.hpp"
#include "core/pack/in_order.hpp"
#include "core/pack/lzma2_stored.hpp"
#include "core/pack/out_file.hpp"
#include "core/pack/sevenz_writer.hpp"
#include "core/pack/source_watch.hpp"
#include "core/pack/zip_options.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kReadSize = 4096;
// What the encoders and the packed blocks held in memory may take together;
// fewer threads run where one encoder needs more (level 9: one).
constexpr std::uint64_t kMemoryBudget = 1ull << 30;

// A file larger than this is cut into blocks of this size, each compressed on
// its own (a dictionary reset where the next begins), so one large file keeps
// every thread busy. Smaller files are one stream, as `add` makes them.
std::uint64_t block_size(const lzma_options_lzma& o) {
  return std::max<std::uint64_t>(32ull << 20, 2ull * o.dict_size);
}

// Media and already-compressed files are cut finer: a dictionary reset costs
// them nothing, and one video as large as a block would otherwise keep a
// single thread busy long after the others have finished.
constexpr std::uint64_t kCompressedBlock = 1ull << 20;

// One thread's LZMA2 encoder, kept from block to block as `add` keeps its own.
// With it, what the block read so far holds while it may prove
// incompressible, and the test's table.
struct Encoder {
  lzma_stream s = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kSevenZEncoderBuffer);
  std::vector<std::uint8_t> plain;
  Lzma2StoredTest test;
  ~Encoder() { lzma_end(&s); }
};

// One block compressed: its packed bytes and its plain bytes' size and CRC-32.
struct Block {
  std::vector<std::uint8_t> packed;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  // The file's modification time as this block's reader found it: every
  // block of one file must have seen the same file.
  std::int64_t mtime_ns = 0;
};

Error entry_error(const LocalFile& f, const std::string& cause) {
  return Error(fmt::format("Lỗi khi nén {}: {}", f.rel, cause));
}

// Compresses `f` from `offset`, `length` bytes (the last block: to the listed
// end of a regular file, to the end of anything else),
// read in the pieces `add` reads, as one LZMA2 stream. A block that another
// follows loses the stream's end marker.
Result<Block> encode_block(const LocalFile& f, std::uint64_t offset, std::uint64_t length, bool last,
                           lzma_options_lzma options, Encoder& enc, const CancelToken& cancel,
                           const std::atomic<bool>& stop) {
  UniqueFd src(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) {
    return fail(Error::with_cause_text(fmt::format("Không đọc được {}", f.path.string()), os_error_text(errno)));
  }
  auto watch = SourceWatch::at_open(src.get(), f);
  if (!watch) return fail(std::move(watch.error()));
  // A regular file gives exactly its listed bytes; a longer one has changed.
  const bool exact = watch->regular();
  const std::uint64_t wanted = exact && last ? f.size - offset : length;
  const bool to_end = last && !exact;
  Block out;
  out.mtime_ns = watch->mtime_ns();
  auto code = [&](const std::uint8_t* data, std::size_t n, lzma_action action) -> Result<void> {
    enc.s.next_in = data;
    enc.s.avail_in = n;
    for (;;) {
      enc.s.next_out = enc.buf.data();
      enc.s.avail_out = enc.buf.size();
      const lzma_ret rc = lzma_code(&enc.s, action);
      out.packed.insert(out.packed.end(), enc.buf.data(), enc.buf.data() + (enc.buf.size() - enc.s.avail_out));
      if (rc == LZMA_STREAM_END) return {};
      if (rc == LZMA_MEM_ERROR) return fail(entry_error(f, "Không đủ bộ nhớ cho bộ nén LZMA2"));
      if (rc != LZMA_OK) return fail(entry_error(f, fmt::format("Bộ nén LZMA2 báo lỗi {}", static_cast<int>(rc))));
      if (action == LZMA_RUN && enc.s.avail_in == 0) return {};
    }
  };
  auto start = [&]() -> Result<void> {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&enc.s, filters) != LZMA_OK) return fail(entry_error(f, "Không khởi tạo được bộ nén LZMA2"));
    return {};
  };
  // What was read while the block still looked incompressible, in the
  // pieces it was read in, so the stream is what reading straight into the
  // encoder makes.
  auto encode_held = [&]() -> Result<void> {
    if (auto r = start(); !r) return r;
    for (std::size_t at = 0; at < out.size; at += kReadSize) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, out.size - at));
      if (auto r = code(enc.plain.data() + at, n, LZMA_RUN); !r) return r;
    }
    return {};
  };
  auto read_at = [&](std::uint8_t* into, std::size_t want) -> Result<std::size_t> {
    for (;;) {
      if (cancel.cancelled() || stop.load(std::memory_order_relaxed)) return fail(entry_error(f, "Đã huỷ"));
      const ssize_t n = ::pread(src.get(), into, want, static_cast<off_t>(offset + out.size));
      if (n >= 0) {
        out.crc = static_cast<std::uint32_t>(crc32_z(out.crc, into, static_cast<std::size_t>(n)));
        out.size += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return fail(entry_error(f, os_error_text(errno)));
    }
  };
  auto finish = [&]() -> Result<Block> {
    if (auto same = watch->at_end(src.get(), f, out.size, wanted); !same) return fail(std::move(same.error()));
    if (auto r = code(nullptr, 0, LZMA_FINISH); !r) return fail(std::move(r.error()));
    if (!last && !out.packed.empty() && out.packed.back() == 0x00) out.packed.pop_back();
    return std::move(out);
  };

  // A block of a regular file is held as it is read while it may yet prove
  // incompressible; it goes to the encoder as soon as it shows otherwise.
  if (exact && wanted >= kLzma2StoredChunk) {
    enc.test.begin(options.dict_size);
    if (enc.plain.size() < wanted) enc.plain.resize(static_cast<std::size_t>(wanted));
    bool flat = true;
    while (flat && out.size < wanted) {
      auto n = read_at(enc.plain.data() + out.size,
                       static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, wanted - out.size)));
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      if (out.size % kLzma2StoredChunk == 0 || out.size == wanted) flat = enc.test.more(enc.plain.data(), out.size);
    }
    if (flat) {
      if (auto same = watch->at_end(src.get(), f, out.size, wanted); !same) return fail(std::move(same.error()));
      if (enc.test.finish(enc.plain.data(), out.size)) {
        append_lzma2_stored(enc.plain.data(), static_cast<std::size_t>(out.size), last, out.packed);
        return out;
      }
    }
    if (auto r = encode_held(); !r) return fail(std::move(r.error()));
  } else if (auto r = start(); !r) {
    return fail(std::move(r.error()));
  }
  std::uint8_t buf[kReadSize];
  while (to_end || out.size < wanted) {
    const std::size_t want = to_end ? kReadSize : static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, wanted - out.size));
    auto n = read_at(buf, want);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    if (auto r = code(buf, *n, LZMA_RUN); !r) return fail(std::move(r.error()));
  }
  return finish();
}

}  // namespace

Result<void> write_7z(const std::vector<LocalFile>& files, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel,
                      std::atomic<std::uint64_t>& done, unsigned threads) {
  auto file = OutFile::create(out, kOutBuffer);
  if (!file) return fail(action_error("Không tạo được", out, os_error_text(file.error())));
  return write_7z(files, std::move(*file), out, level, cancel, done, threads);
}

Result<void> write_7z(const std::vector<LocalFile>& files, OutFile file, const std::string& out,
                      std::uint32_t level, const CancelToken& cancel, std::atomic<std::uint64_t>& done,
                      unsigned threads, SevenZEntryTimes entry_times) {
  if (int err = file.skip_to(32)) {
    return fail(action_error("Không tạo được", out, os_error_text(err)));
  }
  SevenZWriter writer(std::move(file), level);

  // Every file with content is compressed in blocks on the writer's own
  // threads, in order, while this thread writes them; the blocks depend only
  // on the file, so the archive is the same whatever the thread count.
  const std::uint64_t block = block_size(sevenz_lzma2_options(level));
  std::vector<std::size_t> blocks(files.size(), 0);
  // Each file's options: the preset with the dictionary sized to the file.
  std::vector<lzma_options_lzma> options(files.size());
  std::vector<InOrder<Block>::Job> jobs;
  std::unique_ptr<Encoder[]> encoders;
  std::uint64_t held = 0;  // what the blocks compressed ahead may hold
  if (level > 0) {
    // A stream never holds more than one block of its file, so that is what
    // its dictionary is sized to. Threads are counted from what the largest
    // such stream needs: its encoder, the block held packed and, while it may
    // prove incompressible, plain, and the test's table. Small files need
    // little even at level 9.
    std::uint64_t largest = 0;
    for (const LocalFile& f : files) {
      largest = std::max(largest, std::min(f.size, is_compressed_format(f.rel) ? kCompressedBlock : block));
    }
    lzma_options_lzma widest = sevenz_lzma2_options(level, largest);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &widest}, {LZMA_VLI_UNKNOWN, nullptr}};
    const std::uint64_t encoder = lzma_raw_encoder_memusage(filters);
    const std::uint64_t per_thread = encoder + 2 * largest + Lzma2StoredTest::table_bytes(widest.dict_size);
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(kMemoryBudget / per_thread, 1, std::max(threads, 1u)));
    // Blocks compressed ahead may hold up to one full block a thread, within
    // what the encoders leave of the budget, so that a thread held up by one
    // long entry does not stop the others.
    const std::uint64_t left =
        kMemoryBudget > std::uint64_t{threads} * encoder ? kMemoryBudget - std::uint64_t{threads} * encoder : 0;
    held = std::max(std::uint64_t{threads} * largest, std::min(std::uint64_t{threads} * block, left));
    encoders = std::make_unique<Encoder[]>(threads + 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const LocalFile& f = files[i];
      if (f.size == 0) continue;
      const std::uint64_t cut = is_compressed_format(f.rel) ? kCompressedBlock : block;
      options[i] = sevenz_lzma2_options(level, std::min(f.size, cut));
      blocks[i] = static_cast<std::size_t>((f.size + cut - 1) / cut);
      for (std::size_t k = 0; k < blocks[i]; ++k) {
        const bool last = k + 1 == blocks[i];
        const std::uint64_t offset = k * cut;
        jobs.push_back({std::min(cut, f.size - offset),
                        [&f, offset, cut, last, o = options[i], &encoders, &cancel](const std::atomic<bool>& stop,
                                                                                    unsigned slot) {
                          return encode_block(f, offset, cut, last, o, encoders[slot], cancel, stop);
                        }});
      }
    }
  }
  InOrder<Block> packed(std::move(jobs), threads, held);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const LocalFile& f = files[i];
    if (cancel.cancelled()) return fail_cancelled();
    const std::string name = archive_entry_name(f.rel);
    const SevenZTimes times = entry_times == SevenZEntryTimes::from_files ? sevenz_times_of(f.path.string())
                                                                           : sevenz_modified_at(f.mtime);
    if (blocks[i] > 0) {
      writer.begin_packed(name, times, options[i]);
      std::uint64_t size = 0;
      std::uint32_t crc = 0;
      std::int64_t mtime_ns = 0;
      for (std::size_t k = 0; k < blocks[i]; ++k) {
        auto b = packed.next();
        if (!b) return fail(std::move(b.error()));
        if (k == 0) mtime_ns = b->mtime_ns;
        if (b->mtime_ns != mtime_ns) return fail(source_changed_error(f));
        crc = static_cast<std::uint32_t>(crc32_combine64(crc, b->crc, static_cast<z_off64_t>(b->size)));
        size += b->size;
        // A file found empty after all has no stream at all.
        if (size > 0) {
          if (auto r = writer.write_packed(b->packed.data(), b->packed.size()); !r) {
            return fail(entry_error(f, r.error().text()));
          }
        }
        done.fetch_add(b->size, std::memory_order_relaxed);
      }
      writer.end_packed(size, crc);
      continue;
    }
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return fail(Error::with_cause_text(fmt::format("Không đọc được {}", f.path.string()),
                                         os_error_text(errno)));
    }
    UniqueFd src(fd);
    auto watch = SourceWatch::at_open(fd, f);
    if (!watch) return fail(std::move(watch.error()));
    std::uint64_t total = 0;
    bool changed = false;
    auto read = [&](std::uint8_t* buf, std::size_t n) -> Result<std::size_t> {
      if (cancel.cancelled()) return fail_cancelled();
      long r = read_retry(fd, buf, n);
      if (r < 0) return fail(os_error_text(errno));
      total += static_cast<std::uint64_t>(r);
      if (watch->past_listing(total)) {
        changed = true;
        return fail(source_changed_error(f));
      }
      done.fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
      return static_cast<std::size_t>(r);
    };
    auto added = writer.add(name, times, read, kReadSize, f.size);
    if (changed) return fail(source_changed_error(f));
    if (!added) return fail(entry_error(f, added.error().text()));
    if (auto same = watch->at_end(fd, f, total, f.size); !same) return fail(std::move(same.error()));
  }
  if (auto r = writer.finish(); !r) return fail(fmt::format("Lỗi khi ghi 7z: {}", r.error().text()));
  return {};
}

}  // namespace brimvale
