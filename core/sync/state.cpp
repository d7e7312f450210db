/*
 * Builds the paths of a pair's state and creates files, and reads or atomically replaces the state
 * file, leaving the text's form to state_from_text and state_to_text.
 */
#include "core/sync/state.hpp"

#include "core/lib/names.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

std::filesystem::path state_file(const std::filesystem::path& state_dir, std::string_view pair_id) {
  return state_dir / (sanitize_name(pair_id) + ".json");
}

std::filesystem::path creates_file(const std::filesystem::path& state_dir, std::string_view pair_id) {
  return state_dir / (sanitize_name(pair_id) + ".creates");
}

State load_state(const std::filesystem::path& file) {
  auto text = read_file_capped(file, kStateFileMaxBytes);
  // A missing, unreadable or oversized file gives the empty state, as a malformed text does.
  if (!text) return State{};
  return state_from_text(*text);
}

Result<void> save_state(const std::filesystem::path& file, const State& s) {
  return write_file_atomically(file, state_to_text(s));
}

}  // namespace brimvale
