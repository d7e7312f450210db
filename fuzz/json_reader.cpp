// Fuzzes the strict JSON reader and the record tables on arbitrary bytes:
// nothing may crash, and whatever reads as a record must write and read back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/sync/pair.hpp"
#include "platform/json/record.hpp"

namespace brimvale::fuzz {

// Mixes a required text with defaulted unsigned, signed and boolean fields, so the fuzzer reaches
// each kind of field reader.
struct Leaf {
  std::string k;
  std::uint32_t n = 0;
  std::int64_t s = 0;
  bool on = true;
};
inline auto json_record(json::Tag<Leaf>) {
  return json::record<Leaf>("Leaf", json::required("k", &Leaf::k), json::defaulted("n", &Leaf::n),
                            json::defaulted("s", &Leaf::s), json::defaulted("on", &Leaf::on));
}

struct Other {
  std::string path;
};
using Either = std::variant<Leaf, Other>;
// The alternatives are told apart by member "t", either "leaf" or "other". The leaf alternative
// repeats Leaf's own field list.
inline auto json_record(json::Tag<Either>) {
  return json::tagged<Either>(
      "Either", "t",
      json::alternative<Leaf>("leaf", "Either::Leaf", json::required("k", &Leaf::k), json::defaulted("n", &Leaf::n),
                              json::defaulted("s", &Leaf::s), json::defaulted("on", &Leaf::on)),
      json::alternative<Other>("other", "Either::Other", json::required("path", &Other::path)));
}

struct Root {
  std::string id;
  Either e;
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
  std::uint8_t flag = 0;
};
// Nests every shape at once: a tagged variant, an optional record, a list of records and a
// one-byte integer, so one input can reach all of them.
inline auto json_record(json::Tag<Root>) {
  return json::record<Root>("Root", json::required("id", &Root::id), json::required("e", &Root::e),
                            json::defaulted("leaf", &Root::leaf), json::defaulted("leaves", &Root::leaves),
                            json::defaulted("flag", &Root::flag));
}

template <class T>
void round_trip(const json::Value& v) {
  // A refusal must carry a message; an empty error text aborts the run.
  auto r = json::read<T>(v);
  if (!r) {
    if (r.error().text().empty()) std::abort();
    return;
  }
  // Round trips compare written texts rather than values, so the records need no equality
  // operator.
  const std::string once = json::write_compact(*r);
  auto again = json::read_text<T>(once);
  if (!again || json::write_compact(*again) != once) std::abort();
  (void)json::write_pretty(*r);
}

}  // namespace brimvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimvale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // sync.json: whatever reads must write and read back unchanged.
  if (auto pairs = read_pairs_text(text)) {
    // Whatever reads as pairs must be stable after one write: that text reads back and writes out
    // to the same text.
    const std::string once = pairs_to_text(*pairs);
    auto again = read_pairs_text(once);
    if (!again || pairs_to_text(*again) != once) std::abort();
  }
  // The checks below run only on text the strict reader accepts.
  auto v = json::parse(text);
  if (v) {
    fuzz::round_trip<fuzz::Root>(*v);
    // The same value is also tried as a list of tagged records.
    fuzz::round_trip<std::vector<fuzz::Either>>(*v);
    (void)json::describe(*v);
    // What the strict reader accepts nlohmann accepts too, with the same shape.
    const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) std::abort();
    // nlohmann's value, converted back, must have the same top-level kind as the strict reader's.
    auto back = json::from_nlohmann(j);
    if (!back || back->kind != v->kind) std::abort();
    (void)json::dump_compact(json::to_nlohmann(*v));
  }
  return 0;
}
