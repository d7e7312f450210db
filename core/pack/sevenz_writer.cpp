#include "core/pack/sevenz_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace brimvale {

namespace {

constexpr std::uint64_t kFiletimeEpochShift = 11644473600ull;  // 1601 → 1970 in seconds

// Property ids of the 7z header.
enum : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCRC = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kCTime = 0x12,
  kATime = 0x13,
  kMTime = 0x14,
  kEncodedHeader = 0x17,
};

struct Bytes {
  std::vector<std::uint8_t> v;
  void byte(std::uint8_t b) { v.push_back(b); }
  void u32(std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  void u64(std::uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  // The 7z variable-length number: leading one bits of the first byte count
  // the little-endian bytes that follow.
  void number(std::uint64_t x) {
    std::uint8_t first = 0;
    std::uint8_t mask = 0x80;
    int i = 0;
    for (; i < 8; ++i) {
      if (x < (std::uint64_t{1} << (7 * (i + 1)))) {
        first |= static_cast<std::uint8_t>(x >> (8 * i));
        break;
      }
      first |= mask;
      mask >>= 1;
    }
    v.push_back(first);
    for (; i > 0; --i) {
      v.push_back(static_cast<std::uint8_t>(x));
      x >>= 8;
    }
  }
  void bits(const std::vector<bool>& b) {
    std::uint8_t cur = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i]) cur |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      if (i % 8 == 7) {
        v.push_back(cur);
        cur = 0;
      }
    }
    if (b.size() % 8 != 0) v.push_back(cur);
  }
  void append(const Bytes& o) { v.insert(v.end(), o.v.begin(), o.v.end()); }
};

std::u16string utf16_of(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::optional<std::uint64_t> filetime_of(const struct statx_timestamp& ts) {
  std::int64_t secs = ts.tv_sec + static_cast<std::int64_t>(kFiletimeEpochShift);
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 10000000u + ts.tv_nsec / 100;
}

}  // namespace

SevenZTimes sevenz_times_of(const std::string& path) {
  SevenZTimes t;
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME, &st) != 0) {
    return t;
  }
  if (st.stx_mask & STATX_BTIME) t.created = filetime_of(st.stx_btime);
  if (st.stx_mask & STATX_ATIME) t.accessed = filetime_of(st.stx_atime);
  if (st.stx_mask & STATX_MTIME) t.modified = filetime_of(st.stx_mtime);
  return t;
}

SevenZTimes sevenz_modified_at(std::int64_t unix_seconds) {
  SevenZTimes t;
  if (unix_seconds > 0) {
    t.modified = (static_cast<std::uint64_t>(unix_seconds) + kFiletimeEpochShift) * 10000000u;
  }
  return t;
}

lzma_options_lzma sevenz_lzma2_options(std::uint32_t level, std::uint64_t size) {
  lzma_options_lzma o{};
  lzma_lzma_preset(&o, std::min<std::uint32_t>(level, 9));
  std::uint64_t dict = LZMA_DICT_SIZE_MIN;
  while (dict < size && dict < o.dict_size) dict <<= 1;
  o.dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(dict, o.dict_size));
  return o;
}

std::uint8_t sevenz_lzma2_props(const lzma_options_lzma& options) {
  lzma_filter f{LZMA_FILTER_LZMA2, const_cast<lzma_options_lzma*>(&options)};
  std::uint8_t props = 0;
  lzma_properties_encode(&f, &props);
  return props;
}

SevenZWriter::SevenZWriter(OutFile out, std::uint32_t level)
    : out_(std::move(out)), preset_(std::min<std::uint32_t>(level, 9)) {
  if (preset_ > 0) enc_buf_.resize(kSevenZEncoderBuffer);
}

SevenZWriter::~SevenZWriter() { lzma_end(&strm_); }

Result<void> SevenZWriter::io_fail(int err) { return fail(os_error_text(err)); }

Result<void> SevenZWriter::encode(const std::uint8_t* data, std::size_t n, lzma_action action,
                                  Entry& e) {
  strm_.next_in = data;
  strm_.avail_in = n;
  for (;;) {
    strm_.next_out = enc_buf_.data();
    strm_.avail_out = enc_buf_.size();
    lzma_ret rc = lzma_code(&strm_, action);
    std::size_t produced = enc_buf_.size() - strm_.avail_out;
    if (produced > 0) {
      if (int err = out_.write(enc_buf_.data(), produced)) return io_fail(err);
      e.packed += produced;
    }
    if (rc == LZMA_STREAM_END) return {};
    if (rc == LZMA_MEM_ERROR) return fail("Không đủ bộ nhớ cho bộ nén LZMA2");
    if (rc != LZMA_OK) return fail(fmt::format("Bộ nén LZMA2 báo lỗi {}", static_cast<int>(rc)));
    if (action == LZMA_RUN && strm_.avail_in == 0) return {};
  }
}

Result<void> SevenZWriter::add(const std::string& name, const SevenZTimes& times,
                               const Reader& read, std::size_t read_size, std::uint64_t size) {
  Entry e;
  e.name = utf16_of(name);
  e.times = times;
  lzma_options_lzma options = preset_ > 0 ? sevenz_lzma2_options(preset_, size) : lzma_options_lzma{};
  if (preset_ > 0) e.lzma2_props = sevenz_lzma2_props(options);
  std::vector<std::uint8_t> buf(read_size);
  bool started = false;
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (!started) {
      // Empty files get no stream; the encoder starts with the first byte.
      started = true;
      e.has_stream = true;
      if (preset_ > 0) {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&strm_, filters) != LZMA_OK) {
          return fail("Không khởi tạo được bộ nén LZMA2");
        }
      }
    }
    e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, buf.data(), *n));
    e.size += *n;
    if (preset_ == 0) {
      if (int err = out_.write(buf.data(), *n)) return io_fail(err);
      e.packed += *n;
    } else if (auto r = encode(buf.data(), *n, LZMA_RUN, e); !r) {
      return r;
    }
  }
  if (started && preset_ > 0) {
    if (auto r = encode(nullptr, 0, LZMA_FINISH, e); !r) return r;
  }
  entries_.push_back(std::move(e));
  return {};
}

void SevenZWriter::begin_packed(const std::string& name, const SevenZTimes& times,
                                const lzma_options_lzma& options) {
  Entry e;
  e.name = utf16_of(name);
  e.times = times;
  e.lzma2_props = sevenz_lzma2_props(options);
  entries_.push_back(std::move(e));
}

Result<void> SevenZWriter::write_packed(const std::uint8_t* data, std::size_t n) {
  if (int err = out_.write(data, n)) return io_fail(err);
  entries_.back().packed += n;
  return {};
}

void SevenZWriter::end_packed(std::uint64_t size, std::uint32_t crc) {
  Entry& e = entries_.back();
  e.size = size;
  e.crc = crc;
  e.has_stream = size > 0;
}

namespace {

using Entry = SevenZWriter::Entry;
using Streams = std::vector<const Entry*>;


// The block that follows an id: its size as a number, then its bytes.
void sized_block(Bytes& h, std::uint8_t id, const Bytes& body) {
  h.byte(id);
  h.number(body.v.size());
  h.append(body);
}

// Where the packed streams lie: all from the start of the data, one per file.
void pack_info(Bytes& h, const Streams& streams) {
  h.byte(kPackInfo);
  h.number(0);
  h.number(streams.size());
  h.byte(kSize);
  for (const Entry* e : streams) h.number(e->packed);
  h.byte(kEnd);
}

// One folder per stream (non-solid), each with its one coder (COPY, or
// LZMA2 with the stream's own property byte), then the unpacked sizes.
void unpack_info(Bytes& h, const Streams& streams, bool copy) {
  h.byte(kUnPackInfo);
  h.byte(kFolder);
  h.number(streams.size());
  h.byte(0);  // folders follow inline
  for (const Entry* e : streams) {
    h.number(1);  // one coder
    if (copy) {
      h.byte(0x01);  // id size 1, no properties
      h.byte(0x00);  // COPY
    } else {
      h.byte(0x21);  // id size 1, has properties
      h.byte(0x21);  // LZMA2
      h.number(1);
      h.byte(e->lzma2_props);
    }
  }
  h.byte(kCodersUnPackSize);
  for (const Entry* e : streams) h.number(e->size);
  h.byte(kEnd);
}

// The CRC of every unpacked stream.
void substreams_info(Bytes& h, const Streams& streams) {
  h.byte(kSubStreamsInfo);
  h.byte(kCRC);
  h.byte(1);  // all defined
  for (const Entry* e : streams) h.u32(e->crc);
  h.byte(kEnd);
}

void main_streams_info(Bytes& h, const Streams& streams, bool copy) {
  h.byte(kMainStreamsInfo);
  pack_info(h, streams);
  unpack_info(h, streams, copy);
  substreams_info(h, streams);
  h.byte(kEnd);
}

// Which entries have no stream; every one of them is an empty file, not a folder.
void empty_streams(Bytes& h, const std::vector<Entry>& entries, std::size_t streams) {
  std::vector<bool> empty_stream;
  for (const Entry& e : entries) empty_stream.push_back(!e.has_stream);
  Bytes p;
  p.bits(empty_stream);
  sized_block(h, kEmptyStream, p);
  Bytes q;
  q.bits(std::vector<bool>(entries.size() - streams, true));
  sized_block(h, kEmptyFile, q);
}

// The names, UTF-16LE, each ended by a zero unit, stored inline.
void names(Bytes& h, const std::vector<Entry>& entries) {
  Bytes p;
  p.byte(0);  // inline
  for (const Entry& e : entries) {
    for (char16_t c : e.name) {
      p.byte(static_cast<std::uint8_t>(c));
      p.byte(static_cast<std::uint8_t>(c >> 8));
    }
    p.byte(0);
    p.byte(0);
  }
  sized_block(h, kName, p);
}

// One kind of time; left out when no entry knows it.
void times(Bytes& h, const std::vector<Entry>& entries, std::uint8_t id,
           std::optional<std::uint64_t> SevenZTimes::*field) {
  std::vector<bool> defined;
  std::size_t count = 0;
  for (const Entry& e : entries) {
    defined.push_back((e.times.*field).has_value());
    count += defined.back() ? 1 : 0;
  }
  if (count == 0) return;
  Bytes p;
  if (count == entries.size()) {
    p.byte(1);
  } else {
    p.byte(0);
    p.bits(defined);
  }
  p.byte(0);  // inline
  for (const Entry& e : entries) {
    if (e.times.*field) p.u64(*(e.times.*field));
  }
  sized_block(h, id, p);
}

void files_info(Bytes& h, const std::vector<Entry>& entries, std::size_t streams) {
  h.byte(kFilesInfo);
  h.number(entries.size());
  if (streams != entries.size()) empty_streams(h, entries, streams);
  names(h, entries);
  times(h, entries, kCTime, &SevenZTimes::created);
  times(h, entries, kATime, &SevenZTimes::accessed);
  times(h, entries, kMTime, &SevenZTimes::modified);
  h.byte(kEnd);
}

// The plain header; an archive with no entry has an empty one.
Bytes header(const std::vector<Entry>& entries, bool copy) {
  Bytes h;
  if (entries.empty()) return h;
  Streams streams;
  for (const Entry& e : entries) {
    if (e.has_stream) streams.push_back(&e);
  }
  h.byte(kHeader);
  if (!streams.empty()) main_streams_info(h, streams, copy);
  files_info(h, entries, streams.size());
  h.byte(kEnd);
  return h;
}

// The 32 bytes at the front: signature, version, the start header's CRC, then
// the start header (where the header lies, its size and its CRC).
Bytes signature_header(const Bytes& header, std::uint64_t header_offset) {
  Bytes start;
  start.u64(header.v.empty() ? 0 : header_offset);
  start.u64(header.v.size());
  start.u32(static_cast<std::uint32_t>(crc32_z(0, header.v.data(), header.v.size())));
  Bytes sig;
  for (int b : {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04}) sig.byte(static_cast<std::uint8_t>(b));
  sig.u32(static_cast<std::uint32_t>(crc32_z(0, start.v.data(), start.v.size())));
  sig.append(start);
  return sig;
}

// The header compressed as one raw LZMA2 stream, or nothing when liblzma
// refuses (the plain header is written then).
std::optional<std::vector<std::uint8_t>> lzma2_of(const std::vector<std::uint8_t>& plain,
                                                  const lzma_options_lzma& options) {
  lzma_options_lzma o = options;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(plain.size()));
  std::size_t used = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), out.data(), &used, out.size()) != LZMA_OK) {
    return std::nullopt;
  }
  out.resize(used);
  return out;
}

// What the start header points to when the header is compressed: where its
// packed stream lies (from the end of the signature header), its one LZMA2
// coder, the plain size and CRC. Readers decode it and read the header from it.
Bytes encoded_header(std::uint64_t packed_pos, std::uint64_t packed_size, std::uint8_t props,
                     const Bytes& plain) {
  Bytes h;
  h.byte(kEncodedHeader);
  h.byte(kPackInfo);
  h.number(packed_pos);
  h.number(1);
  h.byte(kSize);
  h.number(packed_size);
  h.byte(kEnd);
  h.byte(kUnPackInfo);
  h.byte(kFolder);
  h.number(1);
  h.byte(0);  // inline
  h.number(1);  // one coder
  h.byte(0x21);  // id size 1, has properties
  h.byte(0x21);  // LZMA2
  h.number(1);
  h.byte(props);
  h.byte(kCodersUnPackSize);
  h.number(plain.v.size());
  h.byte(kCRC);
  h.byte(1);  // defined
  h.u32(static_cast<std::uint32_t>(crc32_z(0, plain.v.data(), plain.v.size())));
  h.byte(kEnd);
  h.byte(kEnd);
  return h;
}

// The preset the header is compressed with: names and times repeat a lot, a
// fast match finder takes nearly all of it.
constexpr std::uint32_t kHeaderPreset = 5;

}  // namespace

Result<void> SevenZWriter::finish() {
  std::uint64_t header_pos = out_.position();
  Bytes h = header(entries_, preset_ == 0);
  // The header compressed, as 7-Zip writes it, whenever that is smaller.
  if (!h.v.empty()) {
    const lzma_options_lzma options = sevenz_lzma2_options(kHeaderPreset, h.v.size());
    if (auto packed = lzma2_of(h.v, options)) {
      Bytes encoded = encoded_header(header_pos - 32, packed->size(), sevenz_lzma2_props(options), h);
      if (packed->size() + encoded.v.size() < h.v.size()) {
        if (int err = out_.write(packed->data(), packed->size())) return io_fail(err);
        header_pos += packed->size();
        h = std::move(encoded);
      }
    }
  }
  if (int err = out_.write(h.v.data(), h.v.size())) return io_fail(err);
  const Bytes sig = signature_header(h, header_pos - 32);
  if (int err = out_.patch(0, sig.v.data(), sig.v.size())) return io_fail(err);
  if (int err = out_.close()) return io_fail(err);
  return {};
}

}  // namespace brimvale
