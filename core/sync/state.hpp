// State: what a sync pair's run remembers for the next one, kept in the
// pair's own file "{sanitize_name(id)}.json" in the data folder's "sync" folder.
//
//   both   relative paths both sides held after the last Drive or NAS run
//   sent   media keys already sent to Google Photos, oldest first
//   album  id of the album a Photos pair created for its title
//
// Reading is lenient: a missing, unreadable or malformed file is the empty
// state. Writing is compact JSON (`both`, `sent`, `album`, no spaces, no final
// line feed). Pure functions apart from the file helpers; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

struct State {
  std::vector<std::string> both;
  std::vector<std::string> sent;
  std::string album;
};

inline auto json_record(json::Tag<State>) {
  return json::record<State>("State", json::defaulted("both", &State::both),
                             json::defaulted("sent", &State::sent),
                             json::defaulted("album", &State::album));
}

// The state held by a file's bytes; anything malformed is the empty state.
State state_from_text(std::string_view text);
std::string state_to_text(const State& s);

// "<state_dir>/<sanitize_name(id)>.json".
std::filesystem::path state_file(const std::filesystem::path& state_dir, std::string_view pair_id);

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
