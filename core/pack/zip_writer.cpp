/*
 * Writes one ZIP file through an OutFile. Each entry gets its local header when it starts and a
 * record in entries_. A streamed entry (start_entry, then write, then end_entry) gets its CRC and
 * sizes patched into that header afterwards. A whole entry (add_whole) has them from the start.
 * finish closes any open entry, writes the central directory from entries_, a Zip64 end record and
 * locator when needed, the end record, and closes the file. One Deflate stream z_ is shared by
 * every streamed Deflate entry, and deflate_file makes the same raw stream from a file descriptor
 * so entries can be compressed ahead.
 */
#include "core/pack/zip_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brimvale {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// High byte of "version made by": host 3 (Unix), so readers take the upper 16 bits of the external
// attributes as a Unix mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Little-endian field builder.
struct Bytes {
  std::vector<std::uint8_t> v;
  void u16(std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  void u32(std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  void u64(std::uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  void raw(std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }
};

// Sets bit 11 (UTF-8 name) only when a byte is 0x80 or above; an all-ASCII name such as "a/b.txt"
// keeps flags 0.
std::uint16_t flags_for(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return kUtf8Flag;
  }
  return 0;
}

// ZIP method 8 is Deflate, 0 is stored.
std::uint16_t method_code(ZipMethod m) { return m == ZipMethod::deflate ? 8 : 0; }

// 4.5 for Zip64 records, 2.0 for Deflate, 1.0 for stored data.
std::uint16_t version_needed(const ZipEntryOptions& o, bool zip64) {
  if (zip64) return 45;
  return o.method == ZipMethod::deflate ? 20 : 10;
}

// Any value of 0xFFFFFFFF or more becomes 0xFFFFFFFF, the marker that the real value sits in a
// Zip64 record.
std::uint32_t clamp32(std::uint64_t x) { return x >= kMax32 ? kMax32 : static_cast<std::uint32_t>(x); }

}  // namespace

// Window bits -15 give raw Deflate without zlib's header and trailer, as ZIP stores it; both
// deflate_file and ZipWriter start here, so one level yields the same bytes from either.
bool zip_deflate_init(z_stream& z, int level) {
  return deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Result<ZipDeflated> deflate_file(int src, int level,
                                 const std::function<Result<void>(std::span<const std::uint8_t>)>& out,
                                 const std::function<bool()>& stopped) {
  z_stream z{};
  if (!zip_deflate_init(z, level)) return fail("Không khởi tạo được bộ nén Deflate");
  // Frees the stream on every return after a successful init.
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  ZipDeflated got;
  // One allocation holds the input piece and, right after it, the output chunk.
  auto buffers = std::make_unique<std::uint8_t[]>(2 * kZipCopyPiece);
  std::uint8_t* const in = buffers.get();
  std::uint8_t* const chunk = in + kZipCopyPiece;
  // As ZipWriter::deflate_out: until the piece is taken, or the stream ends.
  auto squeeze = [&](int flush) -> Result<void> {
    for (;;) {
      z.next_out = chunk;
      z.avail_out = static_cast<uInt>(kZipCopyPiece);
      const int rc = deflate(&z, flush);
      const std::size_t produced = kZipCopyPiece - z.avail_out;
      got.packed += produced;
      if (produced > 0) {
        if (auto r = out(std::span<const std::uint8_t>(chunk, produced)); !r) return r;
      }
      if (rc == Z_STREAM_END) return {};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("Lỗi bộ nén Deflate");
      if (flush == Z_NO_FLUSH && z.avail_in == 0) return {};
    }
  };
  for (;;) {
    // Checked before each read, so a stop is seen within one piece.
    if (stopped()) return fail_cancelled();
    const long n = read_retry(src, in, kZipCopyPiece);
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    // CRC and size count the plain bytes; got.packed counts Deflate's output.
    got.crc = static_cast<std::uint32_t>(crc32_z(got.crc, in, static_cast<std::size_t>(n)));
    got.size += static_cast<std::uint64_t>(n);
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    if (auto r = squeeze(Z_NO_FLUSH); !r) return fail(std::move(r.error()));
  }
  // Z_FINISH with no input flushes what deflate still holds and ends the stream.
  z.next_in = nullptr;
  z.avail_in = 0;
  if (auto r = squeeze(Z_FINISH); !r) return fail(std::move(r.error()));
  return got;
}

ZipWriter::ZipWriter(OutFile out, std::uint64_t max_plain_size)
    : out_(std::move(out)), max_plain_(max_plain_size) {}

ZipWriter::~ZipWriter() {
  if (z_ready_) deflateEnd(&z_);
}

Result<void> ZipWriter::io_fail(int err) { return fail(os_error_text(err)); }

// The name must fit the 16-bit length field and appear only once in the archive.
Result<void> ZipWriter::check_name(std::string_view name) const {
  if (name.size() > kMax16) return fail(fmt::format("Tên mục quá dài: {}", name));
  if (names_.contains(std::string(name))) {
    return fail(fmt::format("Tên mục bị trùng trong tệp ZIP: {}", name));
  }
  return {};
}

Result<void> ZipWriter::begin_entry(std::string_view name, const ZipEntryOptions& options,
                                    std::uint32_t crc, std::uint64_t size, std::uint64_t packed) {
  Entry e;
  e.name = std::string(name);
  e.options = options;
  // Taken before the header is written; end_entry patches relative to it and finish records it in
  // the central directory.
  e.header_offset = out_.position();
  e.crc = crc;
  e.size = size;
  e.packed = packed;

  // A streamed entry starts with zeros here and has them patched once its
  // data is done; a whole one has its final values from the start, so both
  // end as the same bytes.
  Bytes h;
  h.u32(kLocalSig);
  h.u16(version_needed(options, options.large_file));
  h.u16(flags_for(name));
  h.u16(method_code(options.method));
  h.u16(options.dos_time);
  h.u16(options.dos_date);
  // CRC starts at header offset 14, followed by the compressed and then the plain size, the layout
  // end_entry patches.
  h.u32(crc);
  h.u32(options.large_file ? kMax32 : static_cast<std::uint32_t>(packed));
  h.u32(options.large_file ? kMax32 : static_cast<std::uint32_t>(size));
  h.u16(static_cast<std::uint16_t>(name.size()));
  // 20 = 4 bytes of id and length plus two 8-byte sizes.
  h.u16(options.large_file ? 20 : 0);
  h.raw(name);
  if (options.large_file) {
    h.u16(kZip64ExtraId);
    h.u16(16);
    h.u64(size);
    h.u64(packed);
  }
  if (int err = out_.write(h.v.data(), h.v.size())) return io_fail(err);
  // The name is recorded only after its header was written.
  names_.insert(e.name);
  entries_.push_back(std::move(e));
  return {};
}

Result<void> ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (open_) {
    if (auto r = end_entry(); !r) return r;
  }
  if (auto r = check_name(name); !r) return r;
  // Zeros for CRC and sizes, patched by end_entry.
  if (auto r = begin_entry(name, options, 0, 0, 0); !r) return r;

  if (options.method == ZipMethod::deflate) {
    const int level = static_cast<int>(options.deflate_level);
    // deflateReset keeps the old level, so a different level needs a fresh init; the same level
    // only resets.
    if (z_ready_ && level != z_level_) {
      deflateEnd(&z_);
      z_ready_ = false;
    }
    if (!z_ready_) {
      z_ = {};
      if (!zip_deflate_init(z_, level)) return fail("Không khởi tạo được bộ nén Deflate");
      z_ready_ = true;
      z_level_ = level;
    } else if (deflateReset(&z_) != Z_OK) {
      return fail("Không khởi tạo được bộ nén Deflate");
    }
  }
  open_ = true;
  return {};
}

Result<void> ZipWriter::begin_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                                    std::uint64_t size, std::uint64_t packed) {
  if (open_) {
    if (auto r = end_entry(); !r) return r;
  }
  if (auto r = check_name(name); !r) return r;
  // The texts the streamed entry would fail with.
  if (!options.large_file && size > max_plain_) return fail("Mục vượt quá 4 GiB mà không ở dạng Zip64");
  if (!options.large_file && packed > max_plain_) return fail("Mục nén vượt quá 4 GiB mà không ở dạng Zip64");
  return begin_entry(name, options, crc, size, packed);
}

Result<void> ZipWriter::add_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                                  std::uint64_t size, std::span<const std::uint8_t> packed) {
  if (auto r = begin_whole(name, options, crc, size, packed.size()); !r) return r;
  if (int err = out_.write(packed.data(), packed.size())) return io_fail(err);
  return {};
}

// Copies the packed bytes from src straight into the OutFile's free room; a source that ends early
// fails instead of leaving a short entry.
Result<void> ZipWriter::add_whole(std::string_view name, const ZipEntryOptions& options, std::uint32_t crc,
                                  std::uint64_t size, int src, std::uint64_t packed) {
  if (auto r = begin_whole(name, options, crc, size, packed); !r) return r;
  for (std::uint64_t left = packed; left > 0;) {
    int err = 0;
    auto room = out_.room(err);
    if (err) return io_fail(err);
    const long n = read_retry(src, room.data(), static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), left)));
    if (n < 0) return io_fail(errno);
    if (n == 0) return fail("Tệp nén tạm ngắn hơn mục của nó");
    out_.commit(static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

// Deflates straight into the OutFile's free room and commits what was produced; the packed size is
// checked after every step, so a non-Zip64 entry fails as soon as its output passes max_plain_.
Result<void> ZipWriter::deflate_out(int flush_mode) {
  Entry& e = entries_.back();
  for (;;) {
    int err = 0;
    auto room = out_.room(err);
    if (err) return io_fail(err);
    z_.next_out = room.data();
    z_.avail_out = static_cast<uInt>(room.size());
    int rc = deflate(&z_, flush_mode);
    std::size_t produced = room.size() - z_.avail_out;
    out_.commit(produced);
    e.packed += produced;
    if (!e.options.large_file && e.packed > max_plain_) {
      return fail("Mục nén vượt quá 4 GiB mà không ở dạng Zip64");
    }
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("Lỗi bộ nén Deflate");
    // With Z_FINISH the loop keeps going until Z_STREAM_END.
    if (flush_mode == Z_NO_FLUSH && z_.avail_in == 0) return {};
    // Z_FINISH: keep going until the stream ends; Z_NO_FLUSH: until the input is taken.
  }
}

Result<void> ZipWriter::write(const void* data, std::size_t n) {
  if (!open_) return fail("Chưa mở mục ZIP nào");
  Entry& e = entries_.back();
  // Checked before any byte is counted: with max_plain_ 0xFFFFFFFE, size 0xFFFFFFF0 plus 0x10
  // bytes gives 0x100000000 and fails.
  if (!e.options.large_file && e.size + n > max_plain_) {
    return fail("Mục vượt quá 4 GiB mà không ở dạng Zip64");
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, p, n));
  e.size += n;
  if (e.options.method == ZipMethod::stored) {
    if (int err = out_.write(p, n)) return io_fail(err);
    e.packed += n;
    return {};
  }
  while (n > 0) {
    // zlib counts in uInt; feed huge pieces in slices.
    std::size_t take = std::min<std::size_t>(n, 1u << 30);
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = static_cast<uInt>(take);
    if (auto r = deflate_out(Z_NO_FLUSH); !r) return r;
    p += take;
    n -= take;
  }
  return {};
}

Result<void> ZipWriter::end_entry() {
  // A no-op with nothing open, so start_entry, begin_whole and finish can call it freely.
  if (!open_) return {};
  open_ = false;
  Entry& e = entries_.back();
  if (e.options.method == ZipMethod::deflate) {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (auto r = deflate_out(Z_FINISH); !r) return r;
  }
  Bytes head;
  head.u32(e.crc);
  if (!e.options.large_file) {
    head.u32(static_cast<std::uint32_t>(e.packed));
    head.u32(static_cast<std::uint32_t>(e.size));
  }
  // Without Zip64, CRC, packed and plain sizes are patched together; with Zip64, only the CRC,
  // since the size slots keep 0xFFFFFFFF.
  if (int err = out_.patch(e.header_offset + 14, head.v.data(), head.v.size())) return io_fail(err);
  if (e.options.large_file) {
    Bytes s;
    s.u64(e.size);
    s.u64(e.packed);
    // Past the 30-byte fixed header, the name, and the extra field's 4-byte id and length lies the
    // Zip64 size, then the packed size.
    if (int err = out_.patch(e.header_offset + 30 + e.name.size() + 4, s.v.data(), s.v.size())) {
      return io_fail(err);
    }
  }
  return {};
}

Result<void> ZipWriter::finish() {
  if (auto r = end_entry(); !r) return r;
  const std::uint64_t cd_offset = out_.position();
  for (const Entry& e : entries_) {
    // Zip64 fields appear for exactly the values whose 32-bit slots say 0xFFFFFFFF.
    const bool big_sizes = e.options.large_file || e.size >= kMax32 || e.packed >= kMax32;
    // A local header past 4 GiB needs its offset in the Zip64 extra field.
    const bool big_offset = e.header_offset >= kMax32;
    Bytes extra;
    if (big_sizes || big_offset) {
      extra.u16(kZip64ExtraId);
      // 16 for the two sizes, 8 for the offset; both give 24.
      extra.u16(static_cast<std::uint16_t>((big_sizes ? 16 : 0) + (big_offset ? 8 : 0)));
      if (big_sizes) {
        extra.u64(e.size);
        extra.u64(e.packed);
      }
      if (big_offset) extra.u64(e.header_offset);
    }
    const std::uint16_t needed = version_needed(e.options, big_sizes || big_offset);
    Bytes c;
    c.u32(kCentralSig);
    c.u16(static_cast<std::uint16_t>(kMadeByUnix | needed));
    c.u16(needed);
    c.u16(flags_for(e.name));
    c.u16(method_code(e.options.method));
    c.u16(e.options.dos_time);
    c.u16(e.options.dos_date);
    c.u32(e.crc);
    c.u32(big_sizes ? kMax32 : static_cast<std::uint32_t>(e.packed));
    c.u32(big_sizes ? kMax32 : static_cast<std::uint32_t>(e.size));
    c.u16(static_cast<std::uint16_t>(e.name.size()));
    c.u16(static_cast<std::uint16_t>(extra.v.size()));
    c.u16(0);  // comment
    c.u16(0);  // disk
    c.u16(0);  // internal attributes
    // Regular-file type 0100000 with the permission bits in the high half: 0644 gives 0x81A40000.
    c.u32((0100000u | e.options.unix_mode) << 16);
    c.u32(big_offset ? kMax32 : static_cast<std::uint32_t>(e.header_offset));
    c.raw(e.name);
    c.v.insert(c.v.end(), extra.v.begin(), extra.v.end());
    if (int err = out_.write(c.v.data(), c.v.size())) return io_fail(err);
  }
  const std::uint64_t cd_end = out_.position();
  const std::uint64_t cd_size = cd_end - cd_offset;
  const std::uint64_t count = entries_.size();
  Bytes t;
  // The Zip64 end record and locator appear only when the count, size or offset does not fit the
  // classic end record.
  if (count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32) {
    t.u32(kZip64EndSig);
    // 44 is the size of the record after this field: 56 bytes minus signature and length.
    t.u64(44);
    t.u16(kMadeByUnix | 45);
    t.u16(45);
    t.u32(0);
    t.u32(0);
    t.u64(count);
    t.u64(count);
    t.u64(cd_size);
    t.u64(cd_offset);
    // The locator points at the Zip64 end record, which starts at cd_end, on disk 0 of 1.
    t.u32(kZip64LocatorSig);
    t.u32(0);
    t.u64(cd_end);
    t.u32(1);
  }
  // The classic end record is always written; with Zip64 its fields carry the all-ones markers.
  const std::uint16_t count16 = count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count);
  t.u32(kEndSig);
  t.u16(0);
  t.u16(0);
  t.u16(count16);
  t.u16(count16);
  t.u32(clamp32(cd_size));
  t.u32(clamp32(cd_offset));
  t.u16(0);
  if (int err = out_.write(t.v.data(), t.v.size())) return io_fail(err);
  // Closing last means a failed final flush also fails the archive.
  if (int err = out_.close()) return io_fail(err);
  return {};
}

}  // namespace brimvale
