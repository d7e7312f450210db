// The bridge's text forms: what the page posts, what it gets back, what an
// event evaluates to, and which addresses count as the program's own.
#include "platform/desktop/bridge.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(BridgeCall, ReadsNameAndArgumentsAndRefusesEverythingElse) {
  auto c = parse_bridge_call(R"({"cmd":"start_upload","args":{"rq":{"paths":["/a"]},"threads":0}})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "start_upload");
  EXPECT_EQ(c->args.dump(), R"({"rq":{"paths":["/a"]},"threads":0})");

  auto no_args = parse_bridge_call(R"({"cmd":"boot"})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(no_args->args.dump(), "{}");
  // Arguments that are not a record still reach the dispatcher, which judges them.
  auto odd = parse_bridge_call(R"({"cmd":"x","args":[1,2]})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->args.dump(), "[1,2]");

  for (const char* bad : {"", "boot", "[]", "{}", R"({"cmd":1})", R"({"cmd":null})",
                          R"({"cmd":"a")", R"({"args":{}})"}) {
    auto r = parse_bridge_call(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "Lời gọi lệnh không hợp lệ");
  }
  // A NUL byte does not end the call early: the text after it still counts.
  auto nul = parse_bridge_call(std::string_view("{\"cmd\":\"boot\"}\0{", 16));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "Lời gọi lệnh không hợp lệ");
}

TEST(BridgeReply, AnswersAreOneEnvelopeOfOkOrErr) {
  EXPECT_EQ(reply_envelope(ReplyValue(nlohmann::ordered_json(nullptr))), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(ReplyValue(nlohmann::ordered_json{{"z", 1}, {"a", "ắ"}})),
            R"({"ok":{"z":1,"a":"ắ"}})");
  EXPECT_EQ(reply_envelope(std::unexpected(std::string("AUTH:Phiên đăng nhập đã hết hạn"))),
            R"({"err":"AUTH:Phiên đăng nhập đã hết hạn"})");
  // A system text with bytes that are not UTF-8 still gets through.
  EXPECT_EQ(reply_envelope(std::unexpected(std::string("t\xff\"x"))), "{\"err\":\"t\xef\xbf\xbd\\\"x\"}");
}

TEST(BridgeEvent, EmitScriptCarriesNameAndPayloadAsJson) {
  EXPECT_EQ(emit_script("ask-quit", nullptr),
            R"(window.__brimvale_emit&&window.__brimvale_emit("ask-quit",null);)");
  EXPECT_EQ(emit_script("upd-prog", nlohmann::ordered_json::array({"install", 0})),
            R"(window.__brimvale_emit&&window.__brimvale_emit("upd-prog",["install",0]);)");
  // Quotes and script-closing text stay inside their strings.
  EXPECT_EQ(emit_script("x\");alert(1);//", {{"p", "</script>"}}),
            R"(window.__brimvale_emit&&window.__brimvale_emit("x\");alert(1);//",{"p":"</script>"});)");
}

TEST(BridgeAddress, OnlyTheAppOriginIsOurs) {
  EXPECT_TRUE(is_app_uri("brimvale://app/index.html"));
  EXPECT_TRUE(is_app_uri("brimvale://app/"));
  for (const char* other : {"brimvale://app", "brimvale://app.evil/", "brimvale://other/index.html",
                            "http://app/index.html", "about:blank", "", "BRIMVALE://app/"}) {
    EXPECT_FALSE(is_app_uri(other)) << other;
  }
  EXPECT_TRUE(is_web_link("https://drive.google.com/open?id=1"));
  EXPECT_TRUE(is_web_link("http://"));
  for (const char* other : {"HTTPS://x", " https://x", "mailto:a@b", "http:/x", "file:///etc",
                            "javascript:alert(1)"}) {
    EXPECT_FALSE(is_web_link(other)) << other;
  }
}

TEST(BridgeDrop, OnlyLocalFilesBecomePaths) {
  auto paths = local_paths_from_uris({"file:///home/u/a%20b.txt", "file:///tmp/%E1%BA%A3nh.jpg",
                                      "https://example.com/x", "file://otherhost/share/x",
                                      "file://localhost/srv/y", "file:///tmp/bad%FF"});
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/a b.txt", "/tmp/ảnh.jpg", "/srv/y",
                                             "/tmp/bad\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace brimvale
