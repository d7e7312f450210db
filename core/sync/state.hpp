// State: what a sync pair's run remembers for the next one, kept in the
// pair's own file "{sanitize_name(id)}.json" in the data folder's "sync" folder.
//
//   both   relative paths both sides held after the last Drive or NAS run
//   sent   media keys already sent to Google Photos, oldest first
//   album  id of the album a Photos pair created for its title
//   fs     the file systems the local folder and a NAS destination lay on at
//          the last Drive or NAS run (core/sync/root_fs.hpp); empty: unknown
//
// Reading is lenient: a missing, unreadable or malformed file is the empty
// state. Writing is compact JSON (`both`, `sent`, `album`, `fs`, no spaces, no
// final line feed). Pure functions apart from the file helpers; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/path_table.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

// Which file system each root lay on; "" when not known.
struct RootFileSystems {
  std::string local;
  std::string dest;  // a NAS destination; "" for Drive and Photos
  bool operator==(const RootFileSystems&) const = default;
};

inline auto json_record(json::Tag<RootFileSystems>) {
  return json::record<RootFileSystems>("RootFileSystems", json::defaulted("local", &RootFileSystems::local),
                                       json::defaulted("dest", &RootFileSystems::dest));
}

struct State {
  std::vector<std::string> both;
  std::vector<std::string> sent;
  std::string album;
  RootFileSystems fs;
};

inline auto json_record(json::Tag<State>) {
  return json::record<State>("State", json::defaulted("both", &State::both),
                             json::defaulted("sent", &State::sent),
                             json::defaulted("album", &State::album),
                             json::defaulted("fs", &State::fs));
}

// The state held by a file's bytes; anything malformed is the empty state.
State state_from_text(std::string_view text);
// The same, with none for a malformed text.
std::optional<State> read_state_text(std::string_view text);
// The same with `both` put into `both` (as views into `text`, which it keeps,
// for the form the program writes) and left empty in the result; `both` is
// left as it was when the text is malformed.
std::optional<State> read_state_text(std::string text, PathSet& both);
// The same with `both` not yet indexed, for a caller that has other work to
// do meanwhile: PathSet(std::move(both)) indexes it, on any thread.
std::optional<State> read_state_text(std::string text, PathSet::Unindexed& both);
// The reader of the form state_to_text writes (and older versions wrote,
// without `fs`), which read_state_text tries first: a large tree's state is
// taken apart without a JSON document of it. None for any other text, even a
// valid one; where it gives a state, the general reader gives the same.
std::optional<State> state_from_compact_text(std::string_view text);
std::string state_to_text(const State& s);

// "<state_dir>/<sanitize_name(id)>.json".
std::filesystem::path state_file(const std::filesystem::path& state_dir, std::string_view pair_id);
// "<state_dir>/<sanitize_name(id)>.creates": the Drive creates a pair's runs
// sent and have not yet seen on Drive (core/sync/side_drive.cpp); no state
// file has that name.
std::filesystem::path creates_file(const std::filesystem::path& state_dir, std::string_view pair_id);

// The largest state file read: far above the settings' cap, since `both`
// lists every path of a large tree and `sent` up to 200,000 media keys.
inline constexpr std::size_t kStateFileMaxBytes = 256u << 20;

// Reads a pair's state; a missing, unreadable, oversized (above
// kStateFileMaxBytes) or non-regular file is the empty state.
State load_state(const std::filesystem::path& file);

// Replaces the pair's state file with `s` atomically (a reader, or the next
// start after a crash, sees the old state or the new one, never a torn file).
// Fails with the system's text.
Result<void> save_state(const std::filesystem::path& file, const State& s);

}  // namespace brimvale
