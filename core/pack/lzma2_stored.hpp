// Blocks that LZMA2 has nothing to gain on, written as its uncompressed
// chunks without running the encoder.
//
// liblzma itself writes a chunk uncompressed when coding it did not pay, but
// only after coding it, and on data it cannot compress (photos, video,
// archives: much of what users pack) its literal coding is the slowest it
// runs. A block is stored only when it shows both ways LZMA could gain
// nothing: every 64 KiB of it is as close to 8 bits a byte as random bytes
// come, in the literal coder's own context (the top three bits of the byte
// before), and no 8 bytes of it come again within the dictionary's reach
// (looked for at content-defined points, so a repeat of any length that could
// pay is found at one of them almost surely). Anything else, and every block
// under 64 KiB, goes to the encoder as before. The test looks only at the
// bytes, so a block comes out the same on whichever thread packs it.
//
// One reader a test; the table it keeps is reused from block to block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimvale {

// The largest uncompressed LZMA2 chunk.
inline constexpr std::size_t kLzma2StoredChunk = 65536;

class Lzma2StoredTest {
 public:
  // What the table takes for blocks of dictionary `dict`.
  static std::uint64_t table_bytes(std::uint32_t dict);

  // Starts on a block whose matches may reach back `dict` bytes (the last
  // block need not have been finished).
  void begin(std::uint32_t dict);
  // `data` holds the block's first `have` bytes, more than at the last call;
  // false once they show the block would compress (it stays false).
  bool more(const std::uint8_t* data, std::size_t have);
  // The block ended at `have` bytes: whether it is to be stored.
  bool finish(const std::uint8_t* data, std::size_t have);

 private:
  bool piece_is_flat(const std::uint8_t* data, std::size_t from, std::size_t to) const;
  void end_block(std::size_t size);

  std::vector<std::uint32_t> table_;  // content-defined points: block position + base_ + 1
  std::uint32_t base_ = 0;            // entries at or below it belong to earlier blocks
  std::uint32_t mask_ = 0;
  std::uint32_t dict_ = 0;
  std::size_t extent_ = 0;   // what the block in hand has shown so far
  std::size_t scanned_ = 0;  // positions looked up so far
  std::size_t pieces_ = 0;   // whole 64 KiB pieces measured so far
  bool compressible_ = false;
};

// Appends the raw LZMA2 stream of `data` in uncompressed chunks (the first
// resetting the dictionary), with the end marker when `end`.
void append_lzma2_stored(const std::uint8_t* data, std::size_t n, bool end, std::vector<std::uint8_t>& out);

}  // namespace brimvale
