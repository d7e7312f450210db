/*
 * Checks how an upload request's pack options and a permission record are read from JSON. It
 * covers the named-field object form, the positional array form, null meaning no packing, the
 * exact error text for each bad input, and read_text's rejection of a repeated key. A Pack needs
 * fmt and level; split_mb, name and raw fall back to 0, empty and false. A Perm written back
 * always carries six keys in a fixed order, with empty strings for those not given.
 */
#include "core/lib/pack.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/json/write.hpp"

namespace brimvale {
namespace {

using MessageCases = std::vector<std::pair<const char*, const char*>>;

// The `pack` of an upload request as the request's reader takes it: null gives no packing.
Result<std::optional<Pack>> read_pack(const nlohmann::json& value) {
  // Reading into std::optional turns a JSON null into an empty optional instead of an error; any
  // other value must read as a whole Pack.
  return json::read_parsed<std::optional<Pack>>(value);
}

// Each text, parsed, must fail to read with exactly its message.
template <class Reader>
void expect_messages(Reader read, const MessageCases& cases) {
  for (auto [text, message] : cases) {
    // An ASSERT inside this void helper returns only from the helper, so a failing case stops the
    // remaining cases here but not the calling test.
    auto r = read(nlohmann::json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

TEST(PackRead, NullMeansNoPacking) {
  auto p = read_pack(nlohmann::json(nullptr));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_value());
}

TEST(PackRead, MissingOptionalFieldsTakeDefaults) {
  // Field order in the object does not matter, and the unknown key "extra" is ignored.
  auto p = read_pack(nlohmann::json::parse(R"({"level":5,"fmt":"zip","extra":1})"));
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->fmt, "zip");
  EXPECT_EQ((*p)->level, 5u);
  EXPECT_EQ((*p)->split_mb, 0u);
  EXPECT_EQ((*p)->name, "");
  EXPECT_FALSE((*p)->raw);
  // The array form is positional: fmt, level, split_mb, name, raw.
  auto a = read_pack(nlohmann::json::parse(R"(["7z",9,100,"bộ",true])"));
  ASSERT_TRUE(a && a->has_value());
  EXPECT_EQ((*a)->split_mb, 100u);
  EXPECT_EQ((*a)->name, "bộ");
  EXPECT_TRUE((*a)->raw);
  // split_mb takes the full unsigned 64-bit range, here 2^64 − 1.
  auto s = read_pack(nlohmann::json::parse(R"({"fmt":"zip","level":1,"split_mb":18446744073709551615})"));
  ASSERT_TRUE(s && s->has_value());
  EXPECT_EQ((*s)->split_mb, UINT64_MAX);
}

TEST(PackRead, Messages) {
  // level is read as u32, so 4294967296 (2^32) and -1 are out of range. A number written with a
  // fraction or exponent is refused even when it is whole: 1e3 is reported as 1000.0. A short
  // array is reported against the five fields of Pack, and a sixth element as too many.
  expect_messages(read_pack, {
      {R"({"fmt":"zip"})", "missing field `level`"},
      {R"({"level":5})", "missing field `fmt`"},
      {R"({})", "missing field `fmt`"},
      {R"({"fmt":"zip","level":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"fmt":"zip","level":"5"})", R"(invalid type: string "5", expected u32)"},
      {R"({"fmt":"zip","level":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fmt":"zip","level":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fmt":"zip","level":1,"split_mb":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"fmt":"zip","level":1,"split_mb":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"fmt":"zip","level":1,"raw":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"fmt":"zip","level":1,"raw":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"fmt":null,"level":1})", "invalid type: null, expected a string"},
      {R"({"fmt":"zip","level":null})", "invalid type: null, expected u32"},
      {R"(["zip"])", "invalid length 1, expected struct Pack with 5 elements"},
      {R"([])", "invalid length 0, expected struct Pack with 5 elements"},
      {R"(["zip",1,0,"",false,0])", "invalid length 6, expected fewer elements in array"},
      {R"("zip")", R"(invalid type: string "zip", expected struct Pack)"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pack"},
  });
  auto dup = json::read_text<Pack>(R"({"fmt":"zip","level":1,"level":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `level`");
}

TEST(PermRead, KeepsWhatGoogleGaveAndWritesAllSixKeys) {
  auto p = read_perm(nlohmann::json::parse(R"({"role":"reader","type":"anyone","id":"anyoneWithLink","deleted":false})"));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(json::dump_compact(json::to_json(*p)),
            R"({"id":"anyoneWithLink","type":"anyone","role":"reader","emailAddress":"","displayName":"","domain":""})");
  // The array form is positional (id, type, role, emailAddress, …), and with four elements the
  // fields not given, such as domain, come back empty.
  auto a = read_perm(nlohmann::json::parse(R"(["1","user","writer","a@b.c"])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->emailAddress, "a@b.c");
  EXPECT_EQ(a->domain, "");
}

TEST(PermRead, Messages) {
  expect_messages(read_perm, {
      {R"({"type":"user"})", "missing field `id`"},
      {R"({"id":"1","emailAddress":null})", "invalid type: null, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"([])", "invalid length 0, expected struct Perm with 6 elements"},
      {R"(["1","2","3","4","5","6","7"])", "invalid length 7, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct Perm)"},
      {R"(null)", "invalid type: null, expected struct Perm"},
  });
}

}  // namespace
}  // namespace brimvale
