#include "core/pack/lzma2_stored.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace brimvale {

namespace {

// Random bytes measure 7.977 bits a byte over 64 KiB in eight contexts (the
// plug-in estimate falls short of 8 by about 8 × 255 / (2 × 65,536 × ln 2)),
// with a spread near 0.002; data this close to random leaves the literal coder
// nothing that outweighs its own cost.
constexpr double kFlatBits = 7.97;

// One point in 8 is content-defined: the same bytes give the same points
// wherever they stand.
constexpr unsigned kPointBits = 3;

constexpr std::uint32_t kBaseLimit = 1u << 31;

std::uint64_t mixed(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v * 0x9E3779B97F4A7C15ull;
}

}  // namespace

namespace {

// About two entries a point within the dictionary's reach, so a point is
// rarely overwritten before a repeat of it comes.
std::size_t table_entries(std::uint32_t dict) {
  std::size_t entries = 1u << 12;
  while (entries < (1u << 24) && entries < dict / 4) entries <<= 1;
  return entries;
}

}  // namespace

std::uint64_t Lzma2StoredTest::table_bytes(std::uint32_t dict) {
  return table_entries(dict) * sizeof(std::uint32_t);
}

void Lzma2StoredTest::begin(std::uint32_t dict) {
  end_block(extent_);
  extent_ = 0;
  const std::size_t entries = table_entries(dict);
  if (table_.size() < entries) {
    table_.assign(entries, 0);
    base_ = 0;
  }
  mask_ = static_cast<std::uint32_t>(entries - 1);
  dict_ = dict;
  scanned_ = 0;
  pieces_ = 0;
  compressible_ = false;
}

void Lzma2StoredTest::end_block(std::size_t size) {
  // Positions are kept as 32-bit numbers past base_; the table starts afresh
  // once half their range is used, well before a block could wrap them.
  if (size >= kBaseLimit - base_) {
    std::fill(table_.begin(), table_.end(), 0);
    base_ = 0;
  } else {
    base_ += static_cast<std::uint32_t>(size);
  }
}

bool Lzma2StoredTest::piece_is_flat(const std::uint8_t* data, std::size_t from, std::size_t to) const {
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  std::uint8_t prev = from > 0 ? data[from - 1] : 0;
  for (std::size_t i = from; i < to; ++i) {
    ++counts[prev >> 5][data[i]];
    prev = data[i];
  }
  double sum = 0;  // Σ n·log2(n) over contexts, less Σ c·log2(c) over their bytes
  for (const auto& ctx : counts) {
    std::uint64_t n = 0;
    for (std::uint32_t c : ctx) {
      if (c == 0) continue;
      n += c;
      sum -= c * std::log2(static_cast<double>(c));
    }
    if (n > 0) sum += static_cast<double>(n) * std::log2(static_cast<double>(n));
  }
  return sum / static_cast<double>(to - from) >= kFlatBits;
}

bool Lzma2StoredTest::more(const std::uint8_t* data, std::size_t have) {
  if (compressible_) return false;
  extent_ = std::max(extent_, have);
  if (have >= std::numeric_limits<std::uint32_t>::max() - base_) {
    // Beyond what the table can tell apart: leave it to the encoder.
    compressible_ = true;
    return false;
  }
  const unsigned index_shift = 64 - kPointBits - 24;
  for (std::size_t p = scanned_; p + 8 <= have; ++p) {
    const std::uint64_t x = mixed(data + p);
    if ((x >> (64 - kPointBits)) != 0) continue;
    std::uint32_t& slot = table_[static_cast<std::uint32_t>(x >> index_shift) & mask_];
    if (slot > base_) {
      const std::size_t q = slot - base_ - 1;
      if (p - q <= dict_ && std::memcmp(data + q, data + p, 8) == 0) {
        compressible_ = true;
        return false;
      }
    }
    slot = static_cast<std::uint32_t>(base_ + p + 1);
  }
  scanned_ = have >= 8 ? std::max(scanned_, have - 7) : scanned_;
  while ((pieces_ + 1) * kLzma2StoredChunk <= have) {
    if (!piece_is_flat(data, pieces_ * kLzma2StoredChunk, (pieces_ + 1) * kLzma2StoredChunk)) {
      compressible_ = true;
      return false;
    }
    ++pieces_;
  }
  return true;
}

bool Lzma2StoredTest::finish(const std::uint8_t* data, std::size_t have) {
  extent_ = std::max(extent_, have);
  bool stored = have >= kLzma2StoredChunk && more(data, have);
  // A short last piece is measured as the 64 KiB that end the block.
  if (stored && pieces_ * kLzma2StoredChunk < have) stored = piece_is_flat(data, have - kLzma2StoredChunk, have);
  return stored;
}

void append_lzma2_stored(const std::uint8_t* data, std::size_t n, bool end, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + n + 3 * (n / kLzma2StoredChunk + 1) + 1);
  for (std::size_t at = 0; at < n; at += kLzma2StoredChunk) {
    const std::size_t len = std::min(kLzma2StoredChunk, n - at);
    out.push_back(at == 0 ? 0x01 : 0x02);  // uncompressed, the first resetting the dictionary
    out.push_back(static_cast<std::uint8_t>((len - 1) >> 8));
    out.push_back(static_cast<std::uint8_t>(len - 1));
    out.insert(out.end(), data + at, data + at + len);
  }
  if (end) out.push_back(0x00);
}

}  // namespace brimvale
