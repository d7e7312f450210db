/*
 * Tests the json record reader and writers against small structs that use the same json_record
 * hooks as the program's own records. A record lists its fields in order as required or defaulted,
 * and reads either an object by key or an array by position. A tagged variant picks its
 * alternative from a tag key, or from an array's first element. The tests compare error texts word
 * for word and check the writers' key order and format. They also cover nested optionals, vectors
 * and variants, and the parsed-value and text-level entry points.
 */
#include "platform/json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brimvale {
namespace test_records {

// Small records of the shapes the program's own records take.
struct Opts {
  std::string fmt;
  std::uint32_t level = 0;
  std::uint64_t split_mb = 0;
  // A missing "name" key leaves this default of "auto" in place.
  std::string name = "auto";
  bool raw = false;
};
inline auto json_record(json::Tag<Opts>) {
  // In array form, positions follow this order, so the two required fields come first: ["zip",5]
  // reads, while ["zip"] fails.
  return json::record<Opts>("Opts", json::required("fmt", &Opts::fmt), json::required("level", &Opts::level),
                            json::defaulted("split_mb", &Opts::split_mb), json::defaulted("name", &Opts::name),
                            json::defaulted("raw", &Opts::raw));
}

struct Circle {
  std::uint32_t r = 0;
  std::string label;
};
struct Square {
  std::string k;
  std::string id;
  std::string note;
};
struct Dot {
  std::string at;
};
using Shape = std::variant<Circle, Square, Dot>;
inline auto json_record(json::Tag<Shape>) {
  // The key "t" holds the tag. In each alternative the first string is the tag value, and the
  // second is the name used in array-length messages.
  return json::tagged<Shape>(
      "Shape", "t",
      json::alternative<Circle>("circle", "Shape::Circle", json::required("r", &Circle::r),
                                json::defaulted("label", &Circle::label)),
      json::alternative<Square>("square", "Shape::Square", json::required("k", &Square::k),
                                json::required("id", &Square::id), json::defaulted("note", &Square::note)),
      json::alternative<Dot>("dot", "Shape::Dot", json::required("at", &Dot::at)));
}

// Mixes a nested variant, an optional record, a vector, a signed 64-bit integer and an 8-bit one,
// so each codec is tested inside a record.
struct Holder {
  std::string id;
  Shape shape;
  std::optional<Opts> opts;
  std::vector<std::string> tags;
  std::int64_t last = 0;
  std::uint8_t flag = 0;
};
inline auto json_record(json::Tag<Holder>) {
  return json::record<Holder>("Holder", json::required("id", &Holder::id), json::required("shape", &Holder::shape),
                              json::defaulted("opts", &Holder::opts), json::defaulted("tags", &Holder::tags),
                              json::defaulted("last", &Holder::last), json::defaulted("flag", &Holder::flag));
}

}  // namespace test_records

namespace {

using namespace test_records;

struct Case {
  const char* text;
  const char* error;  // null: the read succeeds
};

// Each text is read as T. A case with an error must fail with exactly that text; one without must
// succeed, and if it fails the error is printed.
template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = json::read_text<T>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error().text());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

TEST(JsonRecord, ObjectAndArrayFormsWithTheirMessages) {
  // Unknown keys such as "other" are skipped even when repeated, but a repeated known key fails.
  // Integers must be whole JSON integers in range, so 5.0 and 1e3 fail as floating point. An array
  // may leave out trailing defaulted fields but not required ones.
  check_cases<Opts>({
      {R"({"fmt":"zip","level":5})", nullptr},
      {R"({"level":5,"other":[1,{"x":null}],"fmt":"zip","other":2})", nullptr},
      {R"(["zip",5])", nullptr},
      {R"(["zip",5,0,"n",true])", nullptr},
      {R"({"level":5})", "missing field `fmt`"},
      {R"({"fmt":"zip"})", "missing field `level`"},
      {R"({})", "missing field `fmt`"},
      {R"({"fmt":"zip","level":5,"fmt":"7z"})", "duplicate field `fmt`"},
      {R"({"fmt":"zip","level":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"fmt":"zip","level":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"fmt":"zip","level":"5"})", R"(invalid type: string "5", expected u32)"},
      {R"({"fmt":"zip","level":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fmt":"zip","level":4294967295})", nullptr},
      {R"({"fmt":"zip","level":1,"split_mb":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"fmt":"zip","level":1,"split_mb":18446744073709551615})", nullptr},
      {R"({"fmt":"zip","level":1,"split_mb":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"fmt":null,"level":1})", "invalid type: null, expected a string"},
      {R"({"fmt":"zip","level":1,"raw":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"fmt":"zip","level":1,"raw":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"fmt":"zip","level":1,"name":null})", "invalid type: null, expected a string"},
      {R"(["zip"])", "invalid length 1, expected struct Opts with 5 elements"},
      {R"([])", "invalid length 0, expected struct Opts with 5 elements"},
      {R"(["zip",5,0,"n",true,1])", "invalid length 6, expected fewer elements in array"},
      {R"("zip")", R"(invalid type: string "zip", expected struct Opts)"},
      {R"(null)", "invalid type: null, expected struct Opts"},
      {R"(7)", "invalid type: integer `7`, expected struct Opts"},
      // The first failing member in text order is reported.
      {R"({"raw":2,"level":"x"})", "invalid type: integer `2`, expected a boolean"},
  });
}

TEST(JsonRecord, MissingFieldsTakeTheStructDefaults) {
  auto r = json::read_text<Opts>(R"({"fmt":"7z","level":9})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fmt, "7z");
  EXPECT_EQ(r->level, 9u);
  EXPECT_EQ(r->split_mb, 0u);
  EXPECT_EQ(r->name, "auto");
  EXPECT_FALSE(r->raw);
  // The array fills split_mb and name by position and leaves raw, the missing fifth element, at
  // its default.
  auto a = json::read_text<Opts>(R"(["rar",1,100,"x"])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->split_mb, 100u);
  EXPECT_EQ(a->name, "x");
  EXPECT_FALSE(a->raw);
}

TEST(JsonRecord, WritesEveryFieldInDeclaredOrder) {
  // An empty name is still written: every field is written, whether or not it holds its default.
  Opts o{"zip", 5, 0, "", false};
  EXPECT_EQ(json::write_compact(o), R"({"fmt":"zip","level":5,"split_mb":0,"name":"","raw":false})");
  EXPECT_EQ(json::write_pretty(o),
            "{\n  \"fmt\": \"zip\",\n  \"level\": 5,\n  \"split_mb\": 0,\n  \"name\": \"\",\n  \"raw\": false\n}");
  // Reading the written text back and writing it again gives the same text.
  auto back = json::read_text<Opts>(json::write_compact(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(json::write_compact(*back), json::write_compact(o));
}

TEST(JsonTagged, ReadingAndItsMessages) {
  // A missing tag fails before any field of an alternative is read, and tag values must match
  // exactly, case and spaces included. In array form the first element is the tag and the rest
  // fill fields by position, with separate messages for too few and too many.
  check_cases<Shape>({
      {R"({"t":"circle","r":2})", nullptr},
      {R"({"r":2,"t":"circle","x":1})", nullptr},
      {R"(["square","k","id"])", nullptr},
      {R"(["dot","here"])", nullptr},
      {R"({"r":2})", "missing field `t`"},
      {R"([])", "missing field `t`"},
      {R"({"t":"circle","t":"circle","r":1})", "duplicate field `t`"},
      {R"({"t":"Circle","r":1})", "unknown variant `Circle`, expected one of `circle`, `square`, `dot`"},
      {R"({"t":" circle","r":1})", "unknown variant ` circle`, expected one of `circle`, `square`, `dot`"},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      {R"("circle")", R"(invalid type: string "circle", expected internally tagged enum Shape)"},
      {R"({"t":"square","k":"a"})", "missing field `id`"},
      {R"({"t":"square","k":"a","id":"b","id":"c"})", "duplicate field `id`"},
      {R"({"t":"square","k":"a","id":"b","note":null})", "invalid type: null, expected a string"},
      {R"(["square","k"])", "invalid length 1, expected struct variant Shape::Square with 3 elements"},
      {R"(["dot"])", "invalid length 0, expected struct variant Shape::Dot with 1 element"},
      {R"(["square","k","id","n","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["dot","a","b"])", "invalid length 2, expected 1 element in sequence"},
  });
}

TEST(JsonTagged, WritesTheTagFirstAndIgnoresOtherVariantsKeys) {
  // Once the tag picks Square, keys of other alternatives such as r are ignored. The output puts t
  // first wherever it stood in the input.
  auto r = json::read_text<Shape>(R"({"k":"a","note":"n","id":"b","r":7,"t":"square"})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(std::holds_alternative<Square>(*r));
  EXPECT_EQ(json::write_compact(*r), R"({"t":"square","k":"a","id":"b","note":"n"})");
  EXPECT_EQ(json::write_compact(Shape{Dot{"x"}}), R"({"t":"dot","at":"x"})");
  EXPECT_EQ(json::write_compact(Shape{Circle{3, ""}}), R"({"t":"circle","r":3,"label":""})");
}

TEST(JsonRecord, NestedOptionalVectorAndSignedFields) {
  // Here "opts":null reads as none, but "tags":null is not an empty vector. A flag of 255 fits u8
  // and 256 does not, and one past the i64 maximum is refused.
  check_cases<Holder>({
      {R"({"id":"a","shape":{"t":"dot","at":"x"}})", nullptr},
      {R"({"id":"a","shape":["dot","x"],"opts":null,"tags":[],"last":-5,"flag":255})", nullptr},
      {R"({"id":"a","shape":{"t":"dot"}})", "missing field `at`"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"flag":256})", "invalid value: integer `256`, expected u8"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"flag":true})", "invalid type: boolean `true`, expected u8"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"last":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"last":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","shape":{"t":"dot","at":"x"},"opts":{"fmt":"zip"}})", "missing field `level`"},
  });
  // -9223372036854775808 is INT64_MIN; it reads in and writes back unchanged.
  auto h = json::read_text<Holder>(
      R"({"id":"a","shape":{"t":"dot","at":"x"},"opts":["zip",3],"tags":["p","q"],"last":-9223372036854775808})");
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->opts);
  EXPECT_EQ(h->opts->level, 3u);
  EXPECT_EQ(h->last, INT64_MIN);
  // The optional record read from an array is written as an object with all its fields, defaults
  // included.
  EXPECT_EQ(json::write_compact(*h),
            R"({"id":"a","shape":{"t":"dot","at":"x"},"opts":{"fmt":"zip","level":3,"split_mb":0,"name":"auto",)"
            R"("raw":false},"tags":["p","q"],"last":-9223372036854775808,"flag":0})");
  EXPECT_EQ(json::write_compact(Holder{"b", Dot{"y"}, std::nullopt, {}, 0, 1}),
            R"({"id":"b","shape":{"t":"dot","at":"y"},"opts":null,"tags":[],"last":0,"flag":1})");
}

TEST(JsonRecord, VectorOfRecordsFailsWholeOnOneBadElement) {
  // A vector may mix object and array forms. One bad element fails the whole read with that
  // element's error, and there is no partial result.
  auto ok = json::read_text<std::vector<Opts>>(R"([{"fmt":"a","level":1},["b",2]])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  auto bad = json::read_text<std::vector<Opts>>(R"([{"fmt":"a","level":1},{"fmt":"b"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing field `level`");
}

TEST(JsonRecord, ParsedValuesHaveNoDuplicates) {
  // A page argument is parsed before it reaches the reader: the later key wins.
  auto j = nlohmann::json::parse(R"({"fmt":"zip","level":1,"fmt":"7z"})");
  // The parsed value holds only one fmt, so the duplicate-field error that read_text gives cannot
  // arise through read_parsed.
  auto r = json::read_parsed<Opts>(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->fmt, "7z");
  // A JSON null reads as an empty optional.
  auto n = json::read_parsed<std::optional<Opts>>(nlohmann::json(nullptr));
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->has_value());
}

TEST(JsonRecord, TextErrorsComeBeforeRecordErrors) {
  // A leading byte-order mark is refused before any field is looked at. Trailing text other than
  // whitespace also fails, while trailing newlines are allowed.
  EXPECT_EQ(json::read_text<Opts>("\xEF\xBB\xBF{\"fmt\":\"a\",\"level\":1}").error().text(),
            "byte-order mark is not allowed");
  EXPECT_FALSE(json::read_text<Opts>(R"({"fmt":"a","level":1} x)"));
  EXPECT_TRUE(json::read_text<Opts>("{\"fmt\":\"a\",\"level\":1}\n\n"));
}

// Doubles accept integer and exponent forms but not strings. Whole values are written with a ".0".
TEST(JsonRecord, DoublesTakeAnyNumber) {
  EXPECT_EQ(*json::read_text<double>("8"), 8.0);
  EXPECT_EQ(*json::read_text<double>("-2"), -2.0);
  EXPECT_EQ(*json::read_text<double>("1.5e3"), 1500.0);
  EXPECT_EQ(json::read_text<double>(R"("1")").error().text(), R"(invalid type: string "1", expected f64)");
  EXPECT_EQ(json::write_compact(0.0), "0.0");
  EXPECT_EQ(json::write_compact(1536.0), "1536.0");
}

TEST(JsonRecord, FieldLookupIsExact) {
  // index_of gives a field's position in declared order. A name it does not know gives the field
  // count, 5, and no trimming or case folding is done.
  const auto& def = json::Codec<Opts>::def();
  EXPECT_EQ(def.index_of("fmt"), 0u);
  EXPECT_EQ(def.index_of("raw"), 4u);
  EXPECT_EQ(def.index_of("Raw"), 5u);
  EXPECT_EQ(def.index_of(" raw"), 5u);
  EXPECT_EQ(def.index_of(""), 5u);
}

}  // namespace
}  // namespace brimvale
