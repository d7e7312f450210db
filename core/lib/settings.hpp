// Settings: the user's sixteen preferences, kept in cfg.json in the data folder.
//
// A plain value that owns its texts; copies are deep. The shared copy lives in
// App behind a reader-writer lock; jobs work with the snapshot taken when their
// task was created. Every stored copy has passed `settings_normalize`.
//
// JSON forms come from the one field table below: the object form (any key
// order, unknown keys skipped, a key twice fails when reading text, missing
// keys take the defaults) or an array of at most 16 values by position; the
// compact form for the page and the pretty form for cfg.json, keys in the
// declared order. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/build_config.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

struct Settings {
  // Thread limit of a task when its request names none and automatic threads
  // are off: 4, 8, 16 or 32.
  std::uint64_t threads = 8;
  // A new task without a thread count in its request starts with the automatic count.
  bool auto_threads = true;
  // Tasks that run at once (job permits): 1..8.
  std::uint64_t max_tasks = 3;
  // MiB per piece of a resumable Drive upload: 8..256.
  std::uint64_t chunk_mb = 32;
  // The plain upload form starts with packing on.
  bool auto_compress = false;
  // Archive format preselected by the page: "zip", "7z" or "rar".
  std::string format = "zip";
  // Compression level preselected by the page: 0..9.
  std::uint32_t level = 5;
  // Part size (MiB) preselected when an archive is split: 10..102400.
  std::uint64_t split_mb = 1024;
  // Files below this size (MiB) are gathered into one archive when downloading: 1..2048.
  std::uint64_t small_mb = 20;
  // The download form starts with gathering on.
  bool auto_pack_download = true;
  // Skip a file when the Drive folder already has one of the same name and size.
  bool skip_dup = true;
  // Reproduce the sub-folders of chosen folders at the destination.
  bool keep_tree = true;
  // Root of the jobs' temporary folders, stored as given (readers trim it).
  std::string temp_dir;
  // Console RAR program tried first, stored as given (readers trim it).
  std::string rar_path;
  // Base address of the account and update server: trimmed, no trailing '/'.
  std::string server = build::default_server;
  // The page checks for an update at start and every 6 hours.
  bool check_update = true;
};

inline auto json_record(json::Tag<Settings>) {
  using S = Settings;
  return json::record<S>(
      "Settings", json::defaulted("threads", &S::threads), json::defaulted("auto_threads", &S::auto_threads),
      json::defaulted("max_tasks", &S::max_tasks), json::defaulted("chunk_mb", &S::chunk_mb),
      json::defaulted("auto_compress", &S::auto_compress), json::defaulted("format", &S::format),
      json::defaulted("level", &S::level), json::defaulted("split_mb", &S::split_mb),
      json::defaulted("small_mb", &S::small_mb), json::defaulted("auto_pack_download", &S::auto_pack_download),
      json::defaulted("skip_dup", &S::skip_dup), json::defaulted("keep_tree", &S::keep_tree),
      json::defaulted("temp_dir", &S::temp_dir), json::defaulted("rar_path", &S::rar_path),
      json::defaulted("server", &S::server), json::defaulted("check_update", &S::check_update));
}

// Number of settings (the fields of the record above).
inline constexpr std::size_t settings_field_count = 16;

Settings settings_default();

// Brings every limited field into its range (see the field comments); cannot fail.
void settings_normalize(Settings& s);

// A deep copy.
Settings settings_clone(const Settings& s);

// The pretty form written to cfg.json: 18 lines, no newline at the end.
std::string settings_to_file_text(const Settings& s);

// Reads the bytes of cfg.json: exactly one value, only blanks, tabs and line
// breaks around it, no byte-order mark; a key given twice fails.
Result<Settings> settings_from_text(std::string_view text);

}  // namespace brimvale
