// The account-server call against the fake account server: the wire form, every
// failure text, the 401 rule and the session header's redirect rule.
#include "core/km/account_client.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/km/session.hpp"
#include "tests/fakes/account_server.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using fakes::FakeAccountServer;
using fakes::FakeReply;
using namespace std::chrono_literals;

HttpClient make_http() {
  auto c = HttpClient::create();
  EXPECT_TRUE(c);
  return std::move(*c);
}

class AccountCall : public ::testing::Test {
 protected:
  AccountCall() : account(server.base_url() + "//", make_http(), clock) {
    server.add_session("sess-1");
  }
  FakeAccountServer server;
  FakeClock clock;
  AccountClient account;
};

TEST_F(AccountCall, SendsCompactBodyWithKeysInByteOrderAndTheSessionHeader) {
  account.set_session("sess-1");
  server.script("brim_me", FakeReply::json(200, {{"name", "An"}}));
  auto r = account.api_call("brim_me", {{"b", 2}, {"Z", 1}, {"\xc3\xa9", 3}, {"a", "gone"}}, true);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(server.requests().size(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api.php");
  EXPECT_EQ(req.body, "{\"Z\":1,\"a\":\"brim_me\",\"b\":2,\"\xc3\xa9\":3}");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("X-KM-Brim"), "sess-1");
  EXPECT_EQ(req.header("User-Agent"), "Brimvale/0.1.0");
  ASSERT_NE(r->find("name"), nullptr);
  EXPECT_EQ(r->find("name")->text, "An");
}

TEST_F(AccountCall, ActionsWithoutSessionSendNoHeader) {
  account.set_session("sess-1");
  auto r = account.api_call("brim_start", {{"name", "pc (linux)"}}, false);
  ASSERT_TRUE(r) << r.error().text();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.body, R"x({"a":"brim_start","name":"pc (linux)"})x");
  EXPECT_FALSE(req.header("X-KM-Brim"));
}

TEST_F(AccountCall, NoSessionFailsWithoutSendingAnything) {
  for (const char* action : {"brim_me", "brim_out", "orl_tok"}) {
    auto r = account.api_call(action, nlohmann::json::object(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Chưa đăng nhập Kelmora.");
    EXPECT_FALSE(r.error().is_auth_lost());
  }
  EXPECT_TRUE(server.requests().empty());
}

struct ReplyCase {
  const char* name;
  FakeReply reply;
  bool ok;
  const char* error_text;  // when !ok
  bool null_reply;         // when ok
};

TEST_F(AccountCall, RepliesMapToResultsAndTexts) {
  const ReplyCase cases[] = {
      {"error text with 200", FakeReply::json(200, {{"error", "Sai mã"}}), false, "Sai mã"},
      {"error null with 200", FakeReply::json(200, {{"error", nullptr}}), false,
       "Máy chủ Kelmora báo lỗi 200"},
      {"error number with 200", FakeReply::json(200, {{"error", 5}}), false,
       "Máy chủ Kelmora báo lỗi 200"},
      {"empty error text", FakeReply::json(200, {{"error", ""}}), false, ""},
      {"500 not JSON", FakeReply::text(500, "<html>down</html>", "text/html"), false,
       "Máy chủ Kelmora báo lỗi 500"},
      {"404 with error text", FakeReply::json(404, {{"error", "không có"}}), false, "không có"},
      {"400 JSON without error", FakeReply::json(400, {{"x", 1}}), false,
       "Máy chủ Kelmora báo lỗi 400"},
      {"200 not JSON", FakeReply::text(200, "<html>ok</html>", "text/html"), true, nullptr, true},
      {"200 empty body", FakeReply::text(200, ""), true, nullptr, true},
      {"200 with a byte-order mark", FakeReply::text(200, "\xef\xbb\xbf{}"), true, nullptr, true},
      {"200 array", FakeReply::json(200, nlohmann::json::array({1})), true, nullptr, false},
      {"204 no content", FakeReply::text(204, ""), true, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script_once("brim_start", c.reply);
    auto r = account.api_call("brim_start", {{"name", "x"}}, false);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.error_text);
      EXPECT_FALSE(r.error().is_auth_lost());
    } else {
      EXPECT_EQ(r->is_null(), c.null_reply);
    }
  }
}

TEST_F(AccountCall, Status401WithoutSessionIsAnOrdinaryError) {
  account.set_session("sess-1");
  server.script_once("brim_poll", FakeReply::json(401, {{"error", "từ chối"}}));
  server.script_once("brim_start", FakeReply::text(401, "no"));
  auto a = account.api_call("brim_poll", {{"dc", "d"}}, false);
  auto b = account.api_call("brim_start", {{"name", "n"}}, false);
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().text(), "từ chối");
  EXPECT_EQ(b.error().text(), "Máy chủ Kelmora báo lỗi 401");
  EXPECT_FALSE(a.error().is_auth_lost());
  EXPECT_FALSE(b.error().is_auth_lost());
  EXPECT_EQ(account.session(), "sess-1");
}

TEST_F(AccountCall, Status401WithSessionLosesTheSessionEvenIfItChangedMeanwhile) {
  account.set_session("sess-old");
  // While the request is in flight the user signs in again; the 401 still drops
  // whatever session is held when it arrives.
  server.script("brim_me", [&](const fakes::RecordedRequest&) {
    account.set_session("sess-new");
    return FakeReply::json(401, {{"error", "hết hạn"}});
  });
  auto r = account.api_call("brim_me", nlohmann::json::object(), true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_auth_lost());
  EXPECT_EQ(r.error().text(), "hết hạn");
  EXPECT_FALSE(account.session());

  account.set_session("sess-1");
  server.script("brim_me", FakeReply::text(401, "<html>"));
  r = account.api_call("brim_me", nlohmann::json::object(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::auth_lost);
  EXPECT_EQ(r.error().text(), "Phiên đăng nhập đã hết. Hãy đăng nhập lại.");
  EXPECT_FALSE(account.session());
}

TEST_F(AccountCall, NoReplyHeadIsAConnectionFailureThatNamesNoSecret) {
  account.set_session("sess-secret-xyz");
  server.add_session("sess-secret-xyz");
  server.script_once("brim_me", FakeReply::dropped());
  auto dropped = account.api_call("brim_me", nlohmann::json::object(), true);

  AccountClient nowhere("http://127.0.0.1:1", make_http(), clock);
  nowhere.set_session("sess-secret-xyz");
  auto refused = nowhere.api_call("brim_me", nlohmann::json::object(), true);

  AccountClient bad("not an address", make_http(), clock);
  auto unusable = bad.api_call("brim_start", {{"name", "n"}}, false);

  for (const auto* r : {&dropped, &refused, &unusable}) {
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().text().starts_with("Không kết nối được máy chủ Kelmora: "))
        << r->error().text();
    EXPECT_GT(r->error().text().size(), std::string("Không kết nối được máy chủ Kelmora: ").size());
    EXPECT_EQ(r->error().chain_text().find("sess-secret-xyz"), std::string::npos);
  }
  EXPECT_EQ(account.session(), "sess-secret-xyz");
}

TEST_F(AccountCall, BodyThatBreaksOffReadsAsNull) {
  FakeReply cut = FakeReply::json(200, {{"st", "ok"}, {"tok", "abcdefgh"}});
  cut.drop_mid_body = true;
  server.script_once("brim_poll", cut);
  auto r = account.api_call("brim_poll", {{"dc", "d"}}, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->is_null());

  cut.status = 502;
  server.script_once("brim_poll", cut);
  r = account.api_call("brim_poll", {{"dc", "d"}}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Máy chủ Kelmora báo lỗi 502");
}

TEST_F(AccountCall, ServerChangeAppliesToTheNextCall) {
  FakeAccountServer other;
  account.set_server(other.base_url() + "/");
  EXPECT_EQ(account.server(), other.base_url());
  ASSERT_TRUE(account.api_call("brim_start", {{"name", "n"}}, false));
  EXPECT_EQ(other.count("brim_start"), 1u);
  EXPECT_EQ(server.count("brim_start"), 0u);
}

TEST_F(AccountCall, CancelStopsAWaitingCallPromptly) {
  FakeReply slow = FakeReply::json(200, {});
  slow.delay = 20s;
  server.script_once("brim_start", slow);
  CancelToken cancel;
  std::thread canceller([&] {
    // Cancel once the call is at the server, waiting for its reply.
    EXPECT_TRUE(test::wait_for([&] { return server.count("brim_start") > 0; }));
    cancel.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = account.api_call("brim_start", {{"name", "n"}}, false, cancel);
  const auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_LT(took, 5s);
}

// ---- redirects: the session header stays on the server's host ----

TEST_F(AccountCall, RedirectThatWouldTakeTheBodyToAnotherOriginIsNotFollowed) {
  FakeAccountServer elsewhere;
  account.set_session("sess-1");
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server.script_once("brim_poll", FakeReply::redirect(elsewhere.base_url() + "/api.php", status));
    auto poll = account.api_call("brim_poll", {{"dc", "device-code"}}, false);
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error().text(), fmt::format("Máy chủ Kelmora báo lỗi {}", status));
    server.script_once("brim_me", FakeReply::redirect(elsewhere.base_url() + "/api.php", status));
    auto me = account.api_call("brim_me", nlohmann::json::object(), true);
    ASSERT_FALSE(me);
    EXPECT_FALSE(me.error().is_auth_lost());
    EXPECT_EQ(me.error().text(), fmt::format("Máy chủ Kelmora báo lỗi {}", status));
  }
  // Neither the device code nor the session reached the other host.
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(account.session(), "sess-1");
}

TEST_F(AccountCall, RedirectToAnotherHostAsAGetDropsTheSessionHeaderAndIsMarked) {
  FakeAccountServer elsewhere;
  account.set_session("sess-1");
  elsewhere.serve("/me.json", FakeReply::json(200, {{"name", "theirs"}}));
  server.script("brim_me", FakeReply::redirect(elsewhere.base_url() + "/me.json", 302));
  auto r = account.api_exchange("brim_me", nlohmann::json::object(), true);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  const auto req = elsewhere.requests()[0];
  EXPECT_FALSE(req.header("X-KM-Brim"));
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.body, "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->from_server());
  EXPECT_EQ(r->left_status, 302);
}

TEST_F(AccountCall, RedirectOnTheSameHostKeepsTheHeader) {
  account.set_session("sess-1");
  server.script_once("brim_me", FakeReply::redirect("/api.php?moved=1", 308));
  auto r = account.api_exchange("brim_me", nlohmann::json::object(), true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->from_server());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].query, "moved=1");
  EXPECT_EQ(log[1].header("X-KM-Brim"), "sess-1");
  EXPECT_EQ(log[1].body, R"({"a":"brim_me"})");
}

TEST_F(AccountCall, SeeOtherTurnsThePostIntoAGet) {
  server.script_once("brim_start", FakeReply::redirect("/done.json", 303));
  server.serve("/done.json", FakeReply::json(200, {{"dc", "1"}}));
  auto r = account.api_call("brim_start", {{"name", "n"}}, false);
  ASSERT_TRUE(r) << r.error().text();
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(r->find("dc")->text, "1");
}

TEST_F(AccountCall, RedirectLoopsAndOtherSchemesFailAsConnectionErrors) {
  server.script("brim_start", FakeReply::redirect("/api.php", 307));
  auto loop = account.api_call("brim_start", {{"name", "n"}}, false);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().text().starts_with("Không kết nối được máy chủ Kelmora: "));
  EXPECT_EQ(server.count("brim_start"), 11u);  // the first request and 10 redirects

  server.script("brim_start", FakeReply::redirect("ftp://127.0.0.1/api.php", 302));
  auto ftp = account.api_call("brim_start", {{"name", "n"}}, false);
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().text().starts_with("Không kết nối được máy chủ Kelmora: "));
}

// ---- one poll of a device-code sign-in ----

TEST_F(AccountCall, SignInPollTakesATokenOnlyFromTheServerAndOnlyOneFitForAHeader) {
  FakeAccountServer elsewhere;
  elsewhere.serve("/ok.json", FakeReply::json(200, {{"st", "ok"}, {"tok", "theirs"}}));
  struct Case {
    const char* what;
    FakeReply reply;
    std::string want;  // the token, "null" while waiting, else the error text
  };
  const Case cases[] = {
      {"waiting", FakeReply::json(200, {{"st", "wait"}}), "null"},
      {"ok without a text tok", FakeReply::json(200, {{"st", "ok"}, {"tok", 5}}), "null"},
      {"confirmed", FakeReply::json(200, {{"st", "ok"}, {"tok", "sess-9"}}), "sess-9"},
      {"refused", FakeReply::json(200, {{"st", "deny"}}), "Bạn đã bấm Từ chối trên trang web."},
      {"token with CR LF", FakeReply::json(200, {{"st", "ok"}, {"tok", "s\r\nX-Injected: 1"}}),
       "Máy chủ Kelmora trả về phiên đăng nhập không hợp lệ."},
      {"token with a control character", FakeReply::json(200, {{"st", "ok"}, {"tok", "s\u001b"}}),
       "Máy chủ Kelmora trả về phiên đăng nhập không hợp lệ."},
      {"another origin answers", FakeReply::redirect(elsewhere.base_url() + "/ok.json", 303),
       "Máy chủ Kelmora báo lỗi 303"},
      {"the code would go to another origin", FakeReply::redirect(elsewhere.base_url() + "/api.php", 307),
       "Máy chủ Kelmora báo lỗi 307"},
  };
  for (const Case& c : cases) {
    server.script_once("brim_poll", c.reply);
    auto r = poll_sign_in(account, "dc-1");
    const std::string got = !r ? r.error().text() : *r ? **r : "null";
    EXPECT_EQ(got, c.want) << c.what;
  }
  // Only the GET of the 303 reached the other host, without the device code.
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].body, "");
  EXPECT_FALSE(account.session());  // polling never sets the session itself
}

TEST(ReplyErrorText, OnlyATextErrorOfAnObjectCounts) {
  auto parse = [](const char* s) { return *json::parse(s); };
  EXPECT_EQ(reply_error_text(parse(R"({"error":"x"})"), "fb"), "x");
  EXPECT_EQ(reply_error_text(parse(R"({"error":""})"), "fb"), "");
  EXPECT_EQ(reply_error_text(parse(R"({"error":1})"), "fb"), "fb");
  EXPECT_EQ(reply_error_text(parse(R"(["error"])"), "fb"), "fb");
  EXPECT_EQ(reply_error_text(json::Value(), "fb"), "fb");
}

}  // namespace
}  // namespace brimvale
