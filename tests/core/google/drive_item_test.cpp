// The Drive file record: the strict reader with its lenient size, both reading
// forms, the page's writer, and the query escape.
#include <gtest/gtest.h>

#include <string>

#include "core/google/item.hpp"
#include "core/google/list.hpp"
#include "platform/json/value.hpp"

namespace brimvale {
namespace {


Result<Item> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return item_from_json(*v);
}

TEST(DriveItem, SizeIsReadLenientlyAndNeverRejectsTheRecord) {
  struct Case {
    const char* size;
    std::uint64_t want;
  };
  const Case cases[] = {
      {R"("1234")", 1234},
      {"1234", 1234},
      {R"("+5")", 5},
      {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", 0},
      {"18446744073709551616", 0},
      {R"("-1")", 0},
      {"-1", 0},
      {"12.5", 0},
      {"1e3", 0},
      {"1234.0", 0},
      {"null", 0},
      {"true", 0},
      {R"("")", 0},
      {R"("+")", 0},
      {R"(" 5")", 0},
      {R"("5 ")", 0},
      {R"("1.5")", 0},
      {R"("0x10")", 0},
      {R"("garbage")", 0},
      {"[1]", 0},
      {R"({"n":1})", 0},
  };
  for (const Case& c : cases) {
    auto item = read(std::string(R"({"id":"A","name":"a","size":)") + c.size + "}");
    ASSERT_TRUE(item.has_value()) << c.size << ": " << item.error().text();
    EXPECT_EQ(item->size, c.want) << c.size;
  }
  // The same values straight from an nlohmann document (replies read that way).
  EXPECT_EQ(lenient_size(nlohmann::json::parse("1234")), 1234u);
  EXPECT_EQ(lenient_size(nlohmann::json::parse(R"("1234")")), 1234u);
  EXPECT_EQ(lenient_size(nlohmann::json::parse("-1")), 0u);
  EXPECT_EQ(lenient_size(nlohmann::json::parse("12.5")), 0u);
  EXPECT_EQ(lenient_size(nlohmann::json::parse("null")), 0u);
}

TEST(DriveItem, HostileRecordsAreRejectedWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"name":"a"})", "missing field `id`"},
      {R"({"id":"A"})", "missing field `name`"},
      {R"({"id":7,"name":"a"})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"A","name":null})", "invalid type: null, expected a string"},
      {R"({"id":"A","name":"a","mimeType":null})", "invalid type: null, expected a string"},
      {R"({"id":"A","name":"a","starred":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"A","name":"a","shared":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"A","name":"a","webViewLink":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"id":"","name":"a"})", "invalid value: string \"\", expected a Drive file id"},
      {R"("A")", "invalid type: string \"A\", expected struct Item"},
      {"null", "invalid type: null, expected struct Item"},
      {"5", "invalid type: integer `5`, expected struct Item"},
      {R"(["A"])", "invalid length 1, expected struct Item with 9 elements"},
      {R"(["A","a","","0","","",false,false,"",1])", "invalid length 10, expected fewer elements in array"},
      {R"(["A","a"])", ""},
      {R"({"id":"A","name":"a","owners":[{"x":1}],"kind":"drive#file"})", ""},
  };
  for (const Case& c : cases) {
    auto item = read(c.text);
    if (*c.message == '\0') {
      EXPECT_TRUE(item.has_value()) << c.text << ": " << item.error().text();
    } else {
      ASSERT_FALSE(item.has_value()) << c.text;
      EXPECT_EQ(item.error().text(), c.message) << c.text;
      EXPECT_EQ(item.error().kind(), ErrorKind::plain);
    }
  }
}

TEST(DriveItem, ArrayFormTakesTheFieldsInOrder) {
  auto item = read(R"(["A","a.txt","text/plain","42","2024-01-02T03:04:05.000Z","ab",true,false,"https://l"])");
  ASSERT_TRUE(item.has_value()) << item.error().text();
  EXPECT_EQ(item->id, "A");
  EXPECT_EQ(item->mimeType, "text/plain");
  EXPECT_EQ(item->size, 42u);
  EXPECT_EQ(item->modifiedTime, "2024-01-02T03:04:05.000Z");
  EXPECT_TRUE(item->starred);
  EXPECT_EQ(item->webViewLink, "https://l");
}

TEST(DriveItem, PageFormHasAllNineKeysInOrderAlways) {
  auto item = read(R"({"webViewLink":null,"id":"A","name":"Ảnh \"x\"","size":"7"})");
  ASSERT_FALSE(item.has_value());  // a null link is a mistyped key
  item = read(R"({"size":"7","name":"Ảnh \"x\"","id":"A"})");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(json::dump_compact(item_to_json(*item)),
            R"({"id":"A","name":"Ảnh \"x\"","mimeType":"","size":7,"modifiedTime":"","md5Checksum":"",)"
            R"("starred":false,"shared":false,"webViewLink":""})");
  EXPECT_EQ(json::dump_compact(items_to_json({})), "[]");
  EXPECT_EQ(json::dump_compact(items_to_json({*item, *item})).front(), '[');
}

TEST(DriveItem, ATenMebibyteNameReadsWhole) {
  const std::string name(10u << 20, 'n');
  auto item = item_from_json(nlohmann::json{{"id", "A"}, {"name", name}});
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->name.size(), name.size());
}

TEST(DriveItem, FolderIsTheExactMimeType) {
  Item i;
  i.mimeType = "application/vnd.google-apps.folder";
  EXPECT_TRUE(i.is_folder());
  i.mimeType = "application/vnd.google-apps.folder ";
  EXPECT_FALSE(i.is_folder());
  i.mimeType = "Application/vnd.google-apps.folder";
  EXPECT_FALSE(i.is_folder());
}

TEST(DriveQuery, EscapeDoublesBackslashesThenQuotesApostrophes) {
  EXPECT_EQ(escape_q("O'Neil\\x"), "O\\'Neil\\\\x");
  EXPECT_EQ(escape_q("\\'"), "\\\\\\'");
  EXPECT_EQ(escape_q(""), "");
  EXPECT_EQ(escape_q("Ảnh 2024"), "Ảnh 2024");
}

}  // namespace
}  // namespace brimvale
