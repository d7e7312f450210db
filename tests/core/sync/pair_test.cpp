#include "core/sync/pair.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/write.hpp"

namespace brimvale {
namespace {

constexpr const char* kDriveDest = R"({"t":"drive","k":"acc","id":"F1","path":"Ảnh"})";

std::string pair_object(const std::string& extra) {
  return std::string(R"({"id":"p1","name":"Ảnh","local":"/home/u/Ảnh","dest":)") + kDriveDest +
         R"(,"mode":"two")" + extra + "}";
}

TEST(PairRead, RequiredFieldsOnlyTakeTheDefaults) {
  auto pairs = read_pairs_text("[" + pair_object("") + "]");
  ASSERT_TRUE(pairs) << pairs.error().text();
  ASSERT_EQ(pairs->size(), 1u);
  const Pair& p = pairs->front();
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.mode, "two");
  EXPECT_FALSE(p.del);
  EXPECT_EQ(p.every, 0u);
  EXPECT_TRUE(p.on);
  EXPECT_EQ(p.last, 0);
  EXPECT_EQ(p.msg, "");
  EXPECT_EQ(std::get<DestDrive>(p.dest).id, "F1");
}

TEST(PairRead, ObjectInAnyOrderAndArrayForm) {
  const char* text = R"([
    {"msg":"xong","last":-5,"on":false,"every":4294967295,"del":true,"mode":"up",
     "dest":{"path":"/mnt/nas","t":"nas"},"local":"/a","name":"n","id":"p2","x":1,"x":2,"ID":null},
    ["p3","n3","/b",["photos","acc"],"up"],
    ["p4","n4","/c",{"t":"nas","path":"/d"},"down",true,5,false,1700000000,"ok"]
  ])";
  auto pairs = read_pairs_text(text);
  ASSERT_TRUE(pairs) << pairs.error().text();
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].every, 4294967295u);
  EXPECT_EQ((*pairs)[0].last, -5);
  EXPECT_FALSE((*pairs)[0].on);
  EXPECT_EQ((*pairs)[0].msg, "xong");
  EXPECT_TRUE(std::holds_alternative<DestPhotos>((*pairs)[1].dest));
  EXPECT_TRUE((*pairs)[1].on);
  EXPECT_EQ((*pairs)[2].last, 1700000000);
  EXPECT_EQ((*pairs)[2].msg, "ok");
}

TEST(PairRead, OneInvalidElementMeansNoPairs) {
  const std::string good = pair_object("");
  const std::string cases[] = {
      "[" + good + "," + pair_object(R"(,"every":-1)") + "]",
      "[" + good + "," + pair_object(R"(,"every":1.0)") + "]",
      "[" + good + "," + pair_object(R"(,"every":4294967296)") + "]",
      "[" + good + "," + pair_object(R"(,"last":1.5)") + "]",
      "[" + good + "," + pair_object(R"(,"last":9223372036854775808)") + "]",
      "[" + good + "," + pair_object(R"(,"del":"true")") + "]",
      "[" + good + "," + pair_object(R"(,"on":null)") + "]",
      "[" + good + "," + pair_object(R"(,"msg":null)") + "]",
      "[" + good + "," + pair_object(R"(,"mode":"up")") + "]",  // a field name twice
      "[" + good + R"(,{"id":"p","name":"n","local":"/l","dest":{"t":"nas","path":"/x"}}])",  // no mode
      "[" + good + R"(,{"id":"p","name":"n","local":"/l","dest":{"t":"nas","path":"/x","t":"nas"},"mode":"up"}])",
      "[" + good + R"(,{"id":"p","name":"n","local":"/l","dest":{"t":"Nas","path":"/x"},"mode":"up"}])",
      "[" + good + R"(,["p","n","/l",["nas","/x"]])",  // four values
      "[" + good + R"(,["p","n","/l",["nas","/x"],"up",false,0,true,0,"",1])",  // eleven values
      "[" + good + ",5]",
      "[" + good + ",null]",
      good,  // not an array
      "\xEF\xBB\xBF[" + good + "]",
      "[" + good + "] x",
      "",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(read_pairs_text(text)) << text;
  }
  auto two = read_pairs_text("[" + good + "," + good + "]");
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->size(), 2u);
  auto none = read_pairs_text(" [ ] \n");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->size(), 0u);
}

TEST(PairRead, KeysAreExact) {
  // "Id" and " id" are other keys: the required id is then missing.
  auto r = json::read_parsed<Pair>(nlohmann::json::parse(
      R"({"Id":"p","id ":"p","name":"n","local":"/l","dest":{"t":"nas","path":"/x"},"mode":"up"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `id`");
}

TEST(PairWrite, SyncJsonLayout) {
  EXPECT_EQ(pairs_to_text({}), "[]");
  std::vector<Pair> pairs{
      Pair{"p1", "Ảnh \"hè\"", "/home/u/Ảnh", DestDrive{"acc", "F1", ""}, "two", false, 0, true, 0, ""},
      Pair{"p2", "NAS", "/b", DestNas{"/mnt/nas"}, "up", true, 30, false, 1700000000, "Lỗi: x"},
  };
  const std::string text = pairs_to_text(pairs);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"id\": \"p1\",\n"
            "    \"name\": \"Ảnh \\\"hè\\\"\",\n"
            "    \"local\": \"/home/u/Ảnh\",\n"
            "    \"dest\": {\n"
            "      \"t\": \"drive\",\n"
            "      \"k\": \"acc\",\n"
            "      \"id\": \"F1\",\n"
            "      \"path\": \"\"\n"
            "    },\n"
            "    \"mode\": \"two\",\n"
            "    \"del\": false,\n"
            "    \"every\": 0,\n"
            "    \"on\": true,\n"
            "    \"last\": 0,\n"
            "    \"msg\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"p2\",\n"
            "    \"name\": \"NAS\",\n"
            "    \"local\": \"/b\",\n"
            "    \"dest\": {\n"
            "      \"t\": \"nas\",\n"
            "      \"path\": \"/mnt/nas\"\n"
            "    },\n"
            "    \"mode\": \"up\",\n"
            "    \"del\": true,\n"
            "    \"every\": 30,\n"
            "    \"on\": false,\n"
            "    \"last\": 1700000000,\n"
            "    \"msg\": \"Lỗi: x\"\n"
            "  }\n"
            "]");
  auto back = read_pairs_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(pairs_to_text(*back), text);
  EXPECT_EQ(json::dump_compact(pair_to_json(pairs[1])),
            R"({"id":"p2","name":"NAS","local":"/b","dest":{"t":"nas","path":"/mnt/nas"},"mode":"up",)"
            R"("del":true,"every":30,"on":false,"last":1700000000,"msg":"Lỗi: x"})");
}

}  // namespace
}  // namespace brimvale
