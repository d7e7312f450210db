#include "core/pack/lzma2_stored.hpp"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>

#include "core/pack/sevenz_writer.hpp"

namespace brimvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, unsigned seed, unsigned mask = 0xFF) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(g() & mask);
  return b;
}

Bytes text_bytes(std::size_t n) {
  const std::string line = "Xin chào Brimvale, dòng văn bản số ";
  Bytes b;
  for (int i = 0; b.size() < n; ++i) {
    const std::string l = line + std::to_string(i * 7919 % 100003) + "\n";
    b.insert(b.end(), l.begin(), l.end());
  }
  b.resize(n);
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Asks as the writer asks: after every 64 KiB read and at the end.
bool stored(Lzma2StoredTest& t, const Bytes& b, std::uint32_t dict) {
  t.begin(dict);
  bool flat = true;
  for (std::size_t have = kLzma2StoredChunk; flat && have < b.size(); have += kLzma2StoredChunk) {
    flat = t.more(b.data(), have);
  }
  if (flat) flat = t.more(b.data(), b.size());
  return flat && t.finish(b.data(), b.size());
}

// liblzma's own raw LZMA2 stream of `b` at preset 1 with the dictionary given.
std::size_t liblzma_size(const Bytes& b, std::uint32_t dict) {
  lzma_options_lzma o = sevenz_lzma2_options(1);
  o.dict_size = dict;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(lzma_stream_buffer_bound(b.size()));
  std::size_t used = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, b.data(), b.size(), out.data(), &used, out.size()), LZMA_OK);
  return used;
}

Bytes decoded(const Bytes& stream, std::size_t plain, std::uint32_t dict) {
  lzma_options_lzma o = sevenz_lzma2_options(1);
  o.dict_size = dict;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(plain + 1);
  std::size_t in_pos = 0, out_pos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, stream.data(), &in_pos, stream.size(), out.data(), &out_pos,
                                   out.size()),
            LZMA_OK);
  EXPECT_EQ(in_pos, stream.size());
  out.resize(out_pos);
  return out;
}

TEST(Lzma2Stored, StoresOnlyWhatTheEncoderCouldNotShrink) {
  constexpr std::uint32_t MiB = 1u << 20;
  const Bytes noise = random_bytes(MiB, 1);
  const Bytes half = random_bytes(300 << 10, 2);
  const Bytes far = random_bytes(3 * MiB / 2, 3);
  Bytes with_text = random_bytes(MiB, 4);
  const Bytes words = text_bytes(2048);
  std::copy(words.begin(), words.end(), with_text.begin() + 500000);
  const struct {
    const char* name;
    Bytes data;
    std::uint32_t dict;
    bool stored;
  } cases[] = {
      {"random", noise, MiB, true},
      {"random, an odd length", random_bytes(MiB + 12345, 5), 2 * MiB, true},
      {"text", text_bytes(MiB), MiB, false},
      {"random said twice within the dictionary", cat(half, half), MiB, false},
      {"random said twice beyond the dictionary", cat(far, far), MiB, true},
      {"random bytes of seven bits", random_bytes(512 << 10, 6, 0x7F), MiB, false},
      {"random with 2 KiB of text inside", with_text, MiB, false},
      {"random, under 64 KiB", random_bytes(60000, 7), 1 << 16, false},
  };
  for (const auto& c : cases) {
    Lzma2StoredTest t;
    EXPECT_EQ(stored(t, c.data, c.dict), c.stored) << c.name;
    // Checked against the encoder itself: what is stored it could not make
    // smaller; what the test sends on it does make smaller (these cases).
    Bytes chunks;
    append_lzma2_stored(c.data.data(), c.data.size(), true, chunks);
    if (c.stored) {
      EXPECT_LE(chunks.size(), liblzma_size(c.data, c.dict)) << c.name;
    } else if (c.data.size() >= kLzma2StoredChunk) {
      EXPECT_LT(liblzma_size(c.data, c.dict), chunks.size()) << c.name;
    }
  }
}

TEST(Lzma2Stored, OneTestServesBlockAfterBlock) {
  // What an earlier block held is not in the next one's dictionary: the
  // same bytes again are stored, and what repeats within a block still counts.
  const Bytes noise = random_bytes(700 << 10, 8);
  const Bytes twice = cat(random_bytes(200 << 10, 9), random_bytes(200 << 10, 9));
  Lzma2StoredTest t;
  EXPECT_TRUE(stored(t, noise, 1u << 20));
  EXPECT_TRUE(stored(t, noise, 1u << 20));
  EXPECT_FALSE(stored(t, text_bytes(300 << 10), 1u << 19));
  t.begin(1u << 20);  // a block given up on after its first piece
  EXPECT_FALSE(t.more(text_bytes(kLzma2StoredChunk).data(), kLzma2StoredChunk));
  EXPECT_TRUE(stored(t, noise, 1u << 20));
  EXPECT_FALSE(stored(t, twice, 1u << 20));
  EXPECT_TRUE(stored(t, random_bytes(3u << 20, 10), 1u << 22));
}

TEST(Lzma2Stored, ChunksDecodeToTheBytes) {
  for (std::size_t n : {std::size_t{1}, kLzma2StoredChunk, kLzma2StoredChunk + 1, 5 * kLzma2StoredChunk - 3}) {
    const Bytes b = random_bytes(n, static_cast<unsigned>(n));
    Bytes ended, open;
    append_lzma2_stored(b.data(), n, true, ended);
    append_lzma2_stored(b.data(), n, false, open);
    EXPECT_EQ(decoded(ended, n, 1u << 20), b) << n;
    EXPECT_EQ(ended.size(), n + 3 * ((n + kLzma2StoredChunk - 1) / kLzma2StoredChunk) + 1) << n;
    // Without the end marker: what the next block of a stream follows.
    ASSERT_EQ(open.size() + 1, ended.size());
    EXPECT_TRUE(std::equal(open.begin(), open.end(), ended.begin())) << n;
    // After another stream's chunks, the first resets the dictionary.
    EXPECT_EQ(decoded(cat(open, ended), 2 * n, 1u << 20), cat(b, b)) << n;
  }
}

}  // namespace
}  // namespace brimvale
