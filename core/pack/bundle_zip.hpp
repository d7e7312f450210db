// write_bundle_zip: the ZIP of a download bundle, fed over a bounded channel.
//
// The download's fetch workers hand finished files to one writer on the
// blocking pool as `BundleMessage`s: the whole content in memory, or a
// temporary file that the writer adds and then deletes. Entries appear in the
// order messages arrive. Each entry's options (stored or Deflate, level, Zip64
// form, DOS time, 0644) come from zip_entry_options, as for every ZIP. A body
// may come already compressed, in memory (`pack_bundle_body`) or in a
// temporary file (`pack_bundle_file`), by the sender on its own thread, so
// the bundle is compressed on all the fetch threads while the writer only
// copies; the archive's bytes are the same either way.
//
// The archive is written to "<archive>.part" and renamed over `archive` only
// when it is finished and holds at least one entry, so a run that fails or
// gathers nothing leaves an earlier file of that name alone (the part file is
// removed then). When the task is cancelled the writer stops taking messages
// and finishes the archive with the entries already added.
//
// `open_bundle_zip` creates the part file before any message is sent, so a
// caller learns that the archive cannot be made before its workers start.
//
// Errors: "Không tạo được {archive}: {}" when the file cannot be created (a
// link at the part name: "Không ghi được {archive}: {link} là liên kết"); the ZIP writer's or the
// system's text for a failed entry, finish or flush; "Không ghi được
// {archive}: {}" when the finished archive cannot take its name (a link
// there: "Không ghi được {archive}: {archive} là liên kết"). On
// an error the receiving end is dropped, so every later send fails.
//
// The channel is bounded by message count and by the bytes the queued
// messages hold in memory (`kBundleChannelMessages`, `kBundleChannelBytes`).
// A message may carry a lease of its sender's memory budget
// (`BundleBodyBudget`), given back when the writer is done with it.
//
// Threads: the writer owns the receiving end, the file and the ZIP writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/pack/out_file.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/os/part_file.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

inline constexpr std::size_t kBundleChannelMessages = 64;
// What queued in-memory bodies may hold at most; a body above it still passes
// alone when the channel is empty.
inline constexpr std::size_t kBundleChannelBytes = std::size_t{64} << 20;

// The bytes of bodies a bundle's senders may hold in memory at once, from the
// start of a fetch until the writer has added the entry. A sender that cannot
// take its share sends the body through a temporary file instead, so the
// bound holds whatever the number of senders, and nobody waits for memory.
// Thread-safe.
class BundleBodyBudget {
 public:
  explicit BundleBodyBudget(std::uint64_t bytes) : left_(bytes) {}
  // `bytes` taken, or nothing when fewer are left.
  bool take(std::uint64_t bytes);
  void give(std::uint64_t bytes);
  std::uint64_t left() const;

 private:
  mutable Mutex mu_;
  std::uint64_t left_ GUARDED_BY(mu_);
};

// A share of a budget, given back when the last copy goes.
class BundleLease {
 public:
  BundleLease() = default;
  // A share of `bytes` of `budget`, or an empty lease when there is no room.
  static BundleLease take(const std::shared_ptr<BundleBodyBudget>& budget, std::uint64_t bytes);
  explicit operator bool() const { return held_ != nullptr; }
  // Gives back what is held above `bytes`.
  void shrink_to(std::uint64_t bytes);

 private:
  struct Held {
    std::shared_ptr<BundleBodyBudget> budget;
    std::uint64_t bytes = 0;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { budget->give(bytes); }
  };
  std::shared_ptr<Held> held_;
};

struct BundleMemory {
  std::string name;  // entry name ("/" between components)
  std::string data;
  std::int64_t mtime = 0;
  BundleLease lease;
};
// A body compressed by its sender: raw Deflate made with zip_deflate_init at
// the entry's level, and the CRC-32 and size of the plain bytes.
struct BundlePacked {
  std::string name;
  std::vector<std::uint8_t> packed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  BundleLease lease;
};
struct BundleTempFile {
  std::string name;
  std::filesystem::path path;  // deleted once added
  std::int64_t mtime = 0;
};
// A temporary-file body compressed by its sender into another temporary file
// of `packed` bytes (raw Deflate as for BundlePacked).
struct BundlePackedFile {
  std::string name;
  std::filesystem::path path;  // deleted once added
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::int64_t mtime = 0;
};
using BundleMessage = std::variant<BundleMemory, BundlePacked, BundleTempFile, BundlePackedFile>;

// The body compressed as the writer would compress it at `level`, when its
// entry is a Deflate one; else `m` as it was. The lease shrinks to what the
// compressed bytes hold.
Result<BundleMessage> pack_bundle_body(BundleMemory m, std::uint32_t level);

// The temporary file's body compressed as the writer would compress it at
// `level`, when its entry is a Deflate one, into "{file name}.z" beside it
// (made by the part-file writer: exclusively, never through a link, the
// hidden form when another file has the name) through fixed buffers; the
// plain file is deleted then, and on every failure with whatever was
// written. Else `f` as it was. Stops at `cancel` within a piece ("Đã huỷ").
Result<BundleMessage> pack_bundle_file(BundleTempFile f, std::uint32_t level, const CancelToken& cancel);

// The memory a message holds while queued (a temporary file holds none).
std::size_t bundle_message_bytes(const BundleMessage& m);

// A channel of the bundle's bounds.
std::pair<Sender<BundleMessage>, Receiver<BundleMessage>> make_bundle_channel();

// "<archive>.part", created and open for the writer. Move-only.
struct BundleZipFile {
  std::filesystem::path archive;
  OutFile file;   // writes through its own descriptor of `part`
  PartFile part;  // removed unless published
};

// Creates "<archive>.part" with the part-file writer (exclusively, without
// following a link; the hidden form when that name is someone else's file).
Result<BundleZipFile> open_bundle_zip(const std::filesystem::path& archive);

// Writes the archive into a file open_bundle_zip made. Returns the number of
// entries added.
Result<std::uint64_t> write_bundle_zip(Receiver<BundleMessage> rx, BundleZipFile out, const Task& task,
                                       std::uint32_t level);
// Both steps at once.
Result<std::uint64_t> write_bundle_zip(Receiver<BundleMessage> rx, const std::filesystem::path& archive,
                                       const Task& task, std::uint32_t level);

}  // namespace brimvale
