// Fuzzes the reading of a sync pair's state file (sync/<id>.json) on
// arbitrary bytes, the way a run reads it: nothing may crash, the reader of
// the written form must give what the general reader gives wherever it gives
// anything, and whatever reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sync/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimvale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto same = [](const State& a, const State& b) {
    return a.both == b.both && a.sent == b.sent && a.album == b.album && a.fs == b.fs;
  };
  auto state = json::read_text<State>(text);
  auto fast = state_from_compact_text(text);
  auto read = read_state_text(text);
  if (fast && (!state || !same(*fast, *state))) std::abort();
  if (read.has_value() != state.has_value()) std::abort();
  if (!state) {
    if (state.error().text().empty()) std::abort();
    return 0;
  }
  if (!same(*read, *state)) std::abort();
  PathSet both;
  auto as_set = read_state_text(std::string(text), both);
  if (!as_set || !as_set->both.empty() || as_set->sent != state->sent || as_set->album != state->album ||
      as_set->fs != state->fs) {
    std::abort();
  }
  for (const std::string& p : state->both) {
    if (!both.contains(p)) std::abort();
  }
  for (std::string_view p : both) {
    if (std::find(state->both.begin(), state->both.end(), p) == state->both.end()) std::abort();
  }
  const std::string once = state_to_text(*state);
  auto again = state_from_compact_text(once);
  if (!again || state_to_text(*again) != once || !same(*again, *state)) std::abort();
  return 0;
}
