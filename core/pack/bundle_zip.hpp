// write_bundle_zip: the ZIP of a download bundle, fed over a bounded channel.
//
// The download's fetch workers hand finished files to one writer on the
// blocking pool as `BundleMessage`s: the whole content in memory, or a
// temporary file that the writer adds and then deletes. Entries appear in the
// order messages arrive. Each entry's options (stored or Deflate, level, Zip64
// form, DOS time, 0644) come from zip_entry_options, as for every ZIP.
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
//
// Threads: the writer owns the receiving end, the file and the ZIP writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/pack/out_file.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/os/part_file.hpp"
#include "platform/runtime/channel.hpp"

namespace brimvale {

inline constexpr std::size_t kBundleChannelMessages = 64;
// What queued in-memory bodies may hold at most; a body above it still passes
// alone when the channel is empty.
inline constexpr std::size_t kBundleChannelBytes = std::size_t{256} << 20;

struct BundleMemory {
  std::string name;  // entry name ("/" between components)
  std::string data;
  std::int64_t mtime = 0;
};
struct BundleTempFile {
  std::string name;
  std::filesystem::path path;  // deleted once added
  std::int64_t mtime = 0;
};
using BundleMessage = std::variant<BundleMemory, BundleTempFile>;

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
