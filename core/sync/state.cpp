#include "core/sync/state.hpp"

#include <fstream>
#include <iterator>

#include "core/lib/names.hpp"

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
  std::ifstream in(file, std::ios::binary);
  if (!in) return State{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return State{};
  return state_from_text(text);
}

}  // namespace brimvale
