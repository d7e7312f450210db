// Signing in and out end to end: brimvale-headless against the fake account server.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/driver_rung.hpp"
#include "tests/fakes/account_server.hpp"

namespace brimvale::test {
namespace {

using nlohmann::json;

// This is the account record the fake server returns. "extra" and "zz" are dropped from the page
// form, and the fields it lacks ("g", "ph", "off", "lim", "mx", "web" and others) come back as 0
// or "".
const json kMe = {{"name", "Lan"},
                  {"email", "lan@example.test"},
                  {"extra", 1},
                  {"acc", json::array({{{"em", "a@example.test"}, {"k", "g1"}, {"dr", 1}, {"zz", 0}}})}};

struct Signin : ::testing::Test, DriverRung {
  fakes::FakeAccountServer server;

  // The driver ends before the server it talks to.
  ~Signin() override { driver.reset(); }
  // COMPUTERNAME supplies the device name that the start request sends, which is checked below as
  // "may-lan (Linux)".
  void start() { DriverRung::start({.env = {{"BRIMVALE_SERVER", server.base_url()}, {"COMPUTERNAME", "may-lan"}}}); }
  // Returns the arguments of every open_uri line the driver has seen, which are the links the
  // program asked the host to open.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (auto& l : driver->lines()) {
      if (l.contains("host") && l["host"] == "open_uri") out.push_back(l["arg"]);
    }
    return out;
  }
};

TEST_F(Signin, DeviceCodeSignInFromStartToTheAccountRecord) {
  server.set_me(kMe);
  start();
  json st = call("login_start");
  ASSERT_TRUE(st.contains("ok")) << st.dump();
  std::vector<std::string> keys;
  for (auto& [k, v] : st["ok"].items()) keys.push_back(k);
  // nlohmann::json keeps object keys sorted, so this checks the exact set of keys, not their
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"dc", "opened", "uc", "url"}));
  EXPECT_EQ(st["ok"]["opened"], true);
  auto starts = server.requests_for("brim_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].json["name"], "may-lan (Linux)");
  // No session exists yet, so the start request carries no session header.
  EXPECT_FALSE(starts[0].header("X-KM-Brim"));
  EXPECT_EQ(opened(), std::vector<std::string>{st["ok"]["url"].get<std::string>()});

  std::string dc = st["ok"]["dc"];
  EXPECT_EQ(call("login_poll", {{"dc", dc}})["ok"], nullptr);
  EXPECT_EQ(call("boot")["ok"]["signed"], false);

  server.approve(dc, "sess-1");
  // The reply is read raw so that the string comparison below checks key order, which comparing
  // parsed json would ignore.
  std::string page_form = driver->call_raw("login_poll", {{"dc", dc}});
  json me = {{"ok", json::parse(page_form)}};
  // The page form: every key, declared order, unknown keys dropped.
  EXPECT_EQ(page_form,
            R"({"name":"Lan","email":"lan@example.test","g":0,"acc":[{"k":"g1","em":"a@example.test","dr":1,"ph":0,"off":0,"err":"","lim":0,"lnk":0}],"mx":0,"web":""})");
  EXPECT_EQ(call("boot")["ok"]["signed"], true);
  auto mes = server.requests_for("brim_me");
  ASSERT_FALSE(mes.empty());
  // Once signed in, requests carry the session that approve handed out, in the X-KM-Brim header.
  EXPECT_EQ(mes.back().header("X-KM-Brim"), "sess-1");
  EXPECT_EQ(call("me")["ok"], me["ok"]);
}

TEST_F(Signin, RefusalOnTheWebPage) {
  start();
  std::string dc = call("login_start")["ok"]["dc"];
  server.deny(dc);
  EXPECT_EQ(call("login_poll", {{"dc", dc}})["err"], "Bạn đã bấm Từ chối trên trang web.");
  EXPECT_EQ(call("boot")["ok"]["signed"], false);
}

// A session the server refuses at once after the sign-in: the sign-in card
// shows the text as it stands, with no lost-sign-in mark.
TEST_F(Signin, ASessionRefusedRightAfterSignInIsAPlainMessage) {
  server.set_me(kMe);
  start();
  std::string dc = call("login_start")["ok"]["dc"];
  server.approve(dc, "sess-1");
  // Only the next brim_me fails, which is the one made right after approval.
  server.script_once("brim_me", fakes::FakeReply::json(401, {{"error", "session expired"}}));
  EXPECT_EQ(call("login_poll", {{"dc", dc}})["err"], "session expired");
  EXPECT_EQ(call("boot")["ok"]["signed"], false);
}

TEST_F(Signin, MalformedStartReplyNamesTheMissingFieldAndOpensNothing) {
  server.script("brim_start", fakes::FakeReply::json(200, {{"dc", "d"}, {"uc", "u"}}));
  start();
  EXPECT_EQ(call("login_start")["err"], "missing field `url`");
  EXPECT_TRUE(opened().empty());
}

TEST_F(Signin, StartWithANonWebLinkAnswersButOpensNothing) {
  // A file: link is still returned to the caller, but with opened false and no open_uri line.
  server.script("brim_start",
                fakes::FakeReply::json(200, {{"dc", "d"}, {"uc", "u"}, {"url", "file:///etc/passwd"}}));
  start();
  json st = call("login_start");
  EXPECT_EQ(st["ok"]["url"], "file:///etc/passwd");
  EXPECT_EQ(st["ok"]["opened"], false);
  EXPECT_TRUE(opened().empty());
}

TEST_F(Signin, PollAnswersNullForEverythingButOkWithAToken) {
  start();
  // Each reply is scripted for one poll only; none of them may sign in, which is checked once
  // after the loop.
  for (const json& reply : {json{{"st", "OK"}, {"tok", "x"}}, json{{"st", "ok"}}, json{{"st", "Deny"}},
                            json::array({"ok", "x"}), json("ok")}) {
    server.script_once("brim_poll", fakes::FakeReply::json(200, reply));
    EXPECT_EQ(call("login_poll", {{"dc", "d"}})["ok"], nullptr) << reply.dump();
  }
  EXPECT_EQ(call("boot")["ok"]["signed"], false);
}

TEST_F(Signin, MeAfterTheServerRefusesTheSessionSaysAuth) {
  server.set_me(kMe);
  start();
  std::string dc = call("login_start")["ok"]["dc"];
  server.approve(dc, "sess-2");
  ASSERT_TRUE(call("login_poll", {{"dc", dc}}).contains("ok"));
  server.revoke_session("sess-2");
  json first = call("me");
  ASSERT_TRUE(first.contains("err"));
  // Only the prefix is fixed for the first refusal; the second call, made with the session already
  // dropped, gets the fixed not-signed-in text.
  EXPECT_TRUE(first["err"].get<std::string>().starts_with("AUTH:")) << first.dump();
  EXPECT_EQ(call("me")["err"], "AUTH:Chưa đăng nhập Kelmora.");
  EXPECT_EQ(call("boot")["ok"]["signed"], false);
}

TEST_F(Signin, MeWithTheServerDownKeepsTheSession) {
  server.set_me(kMe);
  start();
  std::string dc = call("login_start")["ok"]["dc"];
  server.approve(dc, "sess-3");
  ASSERT_TRUE(call("login_poll", {{"dc", dc}}).contains("ok"));
  // A dropped connection, unlike a refusal, is not taken as a lost session, so boot still reports
  // signed.
  server.script("brim_me", fakes::FakeReply::dropped());
  json r = call("me");
  ASSERT_TRUE(r.contains("err"));
  EXPECT_TRUE(r["err"].get<std::string>().starts_with("Không kết nối được máy chủ Kelmora: "))
      << r.dump();
  EXPECT_EQ(call("boot")["ok"]["signed"], true);
}

TEST_F(Signin, LogoutWithoutASessionSendsNothingAndAnswersNull) {
  start();
  EXPECT_EQ(call("logout")["ok"], nullptr);
  // Without a session there is nothing to end on the server.
  EXPECT_EQ(server.count("brim_out"), 0u);
}

TEST_F(Signin, LogoutTellsTheServerAndSignsOutEvenWhenItIsDown) {
  server.set_me(kMe);
  start();
  std::string dc = call("login_start")["ok"]["dc"];
  server.approve(dc, "sess-4");
  ASSERT_TRUE(call("login_poll", {{"dc", dc}}).contains("ok"));
  // A server error on brim_out does not keep the local session; the request still goes out once,
  // carrying the session it ends.
  server.script("brim_out", fakes::FakeReply::json(500, {{"error", "x"}}));
  EXPECT_EQ(call("logout")["ok"], nullptr);
  EXPECT_EQ(server.count("brim_out"), 1u);
  EXPECT_EQ(server.requests_for("brim_out")[0].header("X-KM-Brim"), "sess-4");
  EXPECT_EQ(call("boot")["ok"]["signed"], false);
}

}  // namespace
}  // namespace brimvale::test
