// Fuzzes the reading of a sync pair's state file (sync/<id>.json) on
// arbitrary bytes, the way a run reads it: nothing may crash, and whatever
// reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimvale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = json::read_text<State>(text);
  if (!state) {
    if (state.error().text().empty()) std::abort();
    return 0;
  }
  const std::string once = json::write_compact(*state);
  auto again = json::read_text<State>(once);
  if (!again || json::write_compact(*again) != once) std::abort();
  if (again->both != state->both || again->sent != state->sent || again->album != state->album) std::abort();
  return 0;
}
