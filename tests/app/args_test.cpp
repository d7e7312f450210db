// A command's arguments read as one record: the same value, and the same
// error for the same key, as reading them key by key in the record's order.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/args.hpp"
#include "platform/json/value.hpp"

namespace brimvale {
namespace {

struct Call {
  std::string a;
  std::uint64_t n = 0;
  std::optional<std::string> t;
};
inline auto json_record(json::Tag<Call>) {
  return json::record<Call>("Call", json::required("a", &Call::a), json::required("n", &Call::n),
                            json::defaulted("t", &Call::t));
}

// What the commands did before: one key after another, the first failure wins.
Result<Call> key_by_key(const Args& args) {
  Call c;
  auto a = args.text("a");
  if (!a) return fail(a.error());
  c.a = *a;
  auto n = args.count("n");
  if (!n) return fail(n.error());
  c.n = *n;
  auto t = args.get<std::optional<std::string>>("t");
  if (!t) return fail(t.error());
  c.t = *t;
  return c;
}

std::string shown(const Result<Call>& r) {
  if (!r) return "error: " + r.error().text();
  return r->a + "|" + std::to_string(r->n) + "|" + r->t.value_or("<none>");
}

TEST(ArgsRecord, ReadsAsKeyByKeyDid) {
  struct Case {
    const char* call;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":"x","n":2})", "x|2|<none>"},
      {R"({"t":"y","n":2,"a":"x","other":[1]})", "x|2|y"},
      {R"({"a":"x","n":2,"t":null})", "x|2|<none>"},
      // The first key of the record's order is named, not the first of the call.
      {R"({})", "error: Tham số `a` của lệnh `cmd` không hợp lệ: command cmd missing required key a"},
      {R"({"n":"2","a":1})",
       "error: Tham số `a` của lệnh `cmd` không hợp lệ: invalid type: integer `1`, expected a string"},
      {R"({"a":"x"})", "error: Tham số `n` của lệnh `cmd` không hợp lệ: command cmd missing required key n"},
      {R"({"a":"x","n":-1})",
       "error: Tham số `n` của lệnh `cmd` không hợp lệ: invalid value: integer `-1`, expected u64"},
      {R"({"a":"x","n":1,"t":5})",
       "error: Tham số `t` của lệnh `cmd` không hợp lệ: invalid type: integer `5`, expected a string"},
      {R"(["x",2])", "error: Tham số `a` của lệnh `cmd` không hợp lệ: command cmd missing required key a"},
      {R"({"a":"x","n":2,"a":"y"})", "error: Tham số `a` của lệnh `cmd` không hợp lệ: duplicate field `a`"},
  };
  for (const Case& c : cases) {
    const nlohmann::json call = json::parse_marking_duplicates(c.call);
    const Args args("cmd", call);
    EXPECT_EQ(shown(args.record<Call>()), c.want) << c.call;
    EXPECT_EQ(shown(args.record<Call>()), shown(key_by_key(args))) << c.call;
  }
}

}  // namespace
}  // namespace brimvale
