/*
 * Tests pin down the strict JSON reader and its helpers. parse must refuse anything beyond one
 * value wrapped in the four JSON blanks, sort numbers into unsigned, signed or floating kinds by
 * their literal, keep every object member in text order and stop at a nesting depth of 128.
 * from_nlohmann converts a nlohmann document into the same Value shape under its own depth limit,
 * and refuses objects that parse_marking_duplicates flagged for a repeated key. describe, the dump
 * writers and to_nlohmann are checked for the exact text they produce and for keeping key order.
 */
#include "platform/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/write.hpp"

namespace brimvale::json {
namespace {

using Kind = Value::Kind;

TEST(JsonParse, RefusesWhatAStrictDataFileMustNotHold) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The NUL cases build std::string with an explicit length because a literal would stop at the
  // first NUL; for example 22 counts the 14 bytes of the object, the NUL and the 7 of garbage.
  const Case cases[] = {
      {"empty", ""},
      {"only blanks", " \n\t\r "},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing letter", "{}x"},
      {"second value", "{} {}"},
      {"trailing comma", "[1,]"},
      {"comment", "{} // note"},
      {"vertical tab around", "\v{}"},
      {"form feed around", "{}\f"},
      {"no-break space around", "\xC2\xA0{}"},
      {"invalid UTF-8 in a string", "\"\xC3\x28\""},
      {"single quotes", "'a'"},
      {"NaN", "NaN"},
      {"leading zero", "012"},
      // A NUL byte must not end the text early: whatever follows still counts.
      {"NUL then garbage", std::string("{\"threads\":16}\0garbage", 22)},
      {"NUL alone after the value", std::string("{}\0", 3)},
      {"NUL before the value", std::string("\0{}", 3)},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7)},
  };
  for (const auto& c : cases) {
    // Only has_value() is checked because the cases fail for different reasons; c.name labels
    // whichever input slipped through.
    EXPECT_FALSE(parse(c.text).has_value()) << c.name;
  }
}

TEST(JsonParse, AcceptsTheFourBlanksAroundTheValue) {
  // The four blanks JSON allows are space, tab, carriage return and line feed; the refusal cases
  // show vertical tab, form feed and no-break space do not count.
  auto v = parse(" \t\r\n{\"a\":1}\n\n\r\n\t ");
  // The streamed message is evaluated only when the assertion fails, so error() is never read on a
  // success.
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE(v->is_object());
}

TEST(JsonParse, ByteOrderMarkHasItsOwnMessage) {
  // The leading mark gets its own message rather than whatever generic error reading its first
  // byte would give.
  EXPECT_EQ(parse("\xEF\xBB\xBF[]").error().text(), "byte-order mark is not allowed");
}

TEST(JsonParse, TellsNumberLiteralsApart) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // Kind follows the literal: a minus sign makes a signed integer, a fraction or exponent makes a
  // float even for whole values such as 8.0 and 1e3, and an integer past 2^64-1 or below -2^63
  // falls back to floating.
  const Case cases[] = {
      {"8", Kind::unsigned_integer},
      {"0", Kind::unsigned_integer},
      {"18446744073709551615", Kind::unsigned_integer},
      {"-1", Kind::signed_integer},
      {"-9223372036854775808", Kind::signed_integer},
      {"8.0", Kind::floating},
      {"1e3", Kind::floating},
      {"1E+3", Kind::floating},
      {"18446744073709551616", Kind::floating},  // 2^64 does not fit
      {"-9223372036854775809", Kind::floating},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind, c.kind) << c.text;
  }
  // Each kind stores its payload in its own field: u for unsigned, i for signed.
  EXPECT_EQ(parse("18446744073709551615")->u, 18446744073709551615ull);
  EXPECT_EQ(parse("-1")->i, -1);
}

TEST(JsonParse, KeepsEveryMemberInTextOrder) {
  // parse keeps the repeated key b rather than refusing it; refusal of duplicates belongs to the
  // parse_marking_duplicates and from_nlohmann path.
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(v->members[2].value.u, 3u);
  // Lookup by key follows the page-argument rule: the later one wins.
  EXPECT_EQ(v->find("b")->u, 3u);
  // A missing key gives nullptr, not an error.
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonParse, LimitsNesting) {
  // nested(n) gives n opening brackets then n closing ones, so nested(2) is [[]] with depth 2.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded");
  // Far beyond the limit must fail cleanly, not overflow the stack.
  EXPECT_FALSE(parse(nested(1'000'000)));
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonFromNlohmann, BuildsTheSameDocument) {
  // The array covers each scalar kind nlohmann holds so each maps to its Value kind: 1 unsigned,
  // -2 signed, 2.5 floating, then string, boolean and null.
  auto j = nlohmann::json::parse(R"({"a":[1,-2,2.5,"x",true,null],"b":{}})");
  auto v = from_nlohmann(j);
  ASSERT_TRUE(v);
  const Value* a = v->find("a");
  ASSERT_TRUE(a && a->is_array());
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].kind, Kind::unsigned_integer);
  EXPECT_EQ(a->items[1].kind, Kind::signed_integer);
  EXPECT_EQ(a->items[2].kind, Kind::floating);
  EXPECT_EQ(a->items[3].text, "x");
  EXPECT_TRUE(a->items[4].boolean);
  EXPECT_TRUE(a->items[5].is_null());
  EXPECT_TRUE(v->find("b")->is_object());
  // A non-negative number built as a signed integer still counts as unsigned.
  EXPECT_EQ(from_nlohmann(nlohmann::json(std::int64_t{5}))->kind, Kind::unsigned_integer);
  // A value that parsed as 8.0 stays a float.
  EXPECT_EQ(from_nlohmann(nlohmann::json::parse("8.0"))->kind, Kind::floating);
}

TEST(JsonFromNlohmann, LimitsNesting) {
  nlohmann::json j = nlohmann::json::array();
  // Wrapping the empty array 200 times gives 201 levels, well above 128, so the converter must
  // enforce a depth limit of its own.
  for (int i = 0; i < 200; ++i) j = nlohmann::json::array({j});
  auto v = from_nlohmann(j);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "recursion limit exceeded");
}

TEST(JsonParseMarkingDuplicates, AnObjectWithAKeyTwiceReadsAsThatDuplicate) {
  struct Case {
    const char* text;
    const char* error;  // of from_nlohmann on the whole value; "" reads fine
  };
  // In the third case both c and b repeat; the error names c because its repeat comes first in
  // text order.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[1,{"d":2}]}})", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"b":1,"c":2,"c":3,"b":4}})", "duplicate field `c`"},
      {R"({"x":[{"y":{"z":1,"z":1}}]})", "duplicate field `z`"},
      // Equal keys in different objects are not duplicates.
      {R"({"a":{"k":1},"b":{"k":2},"k":3})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each object holding a repeated key comes back as a binary marker instead of an object, which
    // from_nlohmann turns into the duplicate error.
    nlohmann::json j = parse_marking_duplicates(c.text);
    ASSERT_FALSE(j.is_discarded());
    auto v = from_nlohmann(j);
    if (*c.error == '\0') {
      ASSERT_TRUE(v.has_value()) << v.error().text();
      // Going through to_nlohmann on both sides shows a clean document read via the marking path
      // equals the plain parse.
      EXPECT_EQ(to_nlohmann(*v), to_nlohmann(*parse(c.text)));
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
  // Only the object that holds the repeat is marked; its neighbours stay values.
  nlohmann::json j = parse_marking_duplicates(R"({"ok":[1,2],"rq":{"l":1,"l":2}})");
  EXPECT_EQ(j["ok"], nlohmann::json::array({1, 2}));
  // Binary serves as the marker because nlohmann never yields it from JSON text.
  EXPECT_TRUE(j["rq"].is_binary());
  // Broken text is discarded rather than thrown.
  EXPECT_TRUE(parse_marking_duplicates("{").is_discarded());
}

TEST(JsonDescribe, NamesValuesAsTheMessagesDo) {
  struct Case {
    const char* text;
    const char* description;
  };
  // Floats always show a decimal point, so 1e3 reads 1000.0; strings are quoted with their escapes
  // written back, and arrays and objects are named only by kind.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"5.0", "floating point `5.0`"},
      {"1e3", "floating point `1000.0`"},
      {"2.5", "floating point `2.5`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(describe(*v), c.description) << c.text;
  }
}

TEST(JsonWrite, CompactAndPrettyForms) {
  // ordered_json keeps insertion order, so b stays ahead of a in both forms.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["b"] = 1;
  j["a"] = nlohmann::ordered_json::array({true, "x"});
  j["e"] = nlohmann::ordered_json::array();
  EXPECT_EQ(dump_compact(j), R"({"b":1,"a":[true,"x"],"e":[]})");
  // The pretty form indents by two spaces, puts a space after each colon and keeps an empty array
  // as [] on one line.
  EXPECT_EQ(dump_pretty(j), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    \"x\"\n  ],\n  \"e\": []\n}");
}

TEST(JsonWrite, EscapesAndKeepsUtf8) {
  nlohmann::ordered_json j = std::string("Đã \"huỷ\"\\\n\x01");
  EXPECT_EQ(dump_compact(j), "\"Đã \\\"huỷ\\\"\\\\\\n\\u0001\"");
}

TEST(JsonWrite, ReplacesInvalidUtf8InsteadOfThrowing) {
  nlohmann::ordered_json j = std::string("a\xFF" "b");
  // nlohmann's default strict dump throws on the invalid byte; here it becomes the three UTF-8
  // bytes of the U+FFFD replacement character.
  EXPECT_EQ(dump_compact(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonToNlohmann, RoundTripsKeyOrder) {
  // Keys out of alphabetical order and mixed number kinds show both survive the trip.
  auto v = parse(R"({"z":[1,-1,1.5],"a":{"k":"v"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(to_nlohmann(*v)), R"({"z":[1,-1,1.5],"a":{"k":"v"}})");
}

}  // namespace
}  // namespace brimvale::json
