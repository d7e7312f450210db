#include "core/sync/state.hpp"

#include "core/lib/names.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

State state_from_text(std::string_view text) {
  auto s = json::read_text<State>(text);
  if (!s) return State{};
  return std::move(*s);
}

std::string state_to_text(const State& s) { return json::write_compact(s); }

std::filesystem::path state_file(const std::filesystem::path& state_dir, std::string_view pair_id) {
  return state_dir / (sanitize_name(pair_id) + ".json");
}

State load_state(const std::filesystem::path& file) {
  auto text = read_file_capped(file, kStateFileMaxBytes);
  if (!text) return State{};
  return state_from_text(*text);
}

Result<void> save_state(const std::filesystem::path& file, const State& s) {
  return write_file_atomically(file, state_to_text(s));
}

}  // namespace brimvale
