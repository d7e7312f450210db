// The Google access-token broker: what it asks, how long it keeps an answer,
// and when the cache empties. Time moves through a FakeClock.
#include <gtest/gtest.h>

#include "core/km/account_client.hpp"
#include "tests/fakes/account_server.hpp"

namespace brimvale {
namespace {

using fakes::FakeAccountServer;
using fakes::FakeReply;
using namespace std::chrono_literals;

// The token text, or the error text marked as such.
std::string tok(const Result<std::string>& r) { return r ? *r : "error: " + r.error().text(); }

class TokenBroker : public ::testing::Test {
 protected:
  TokenBroker() : account(server.base_url(), std::move(*HttpClient::create()), clock) {
    server.add_session("s");
    account.set_session("s");
  }
  FakeAccountServer server;
  FakeClock clock;
  AccountClient account;
};

TEST(TokenLifetime, WholeNonNegativeExpCappedAtAnHourElse3000) {
  struct Case {
    const char* exp;  // JSON text, or nullptr for a missing key
    long seconds;
  } cases[] = {{"7200", 3600}, {"3600", 3600}, {"600", 600}, {"0", 0},        {"-5", 3000},
               {"600.5", 3000}, {"600.0", 3000}, {"\"600\"", 3000}, {"null", 3000},
               {"true", 3000}, {"18446744073709551616", 3000}, {nullptr, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp ? c.exp : "missing");
    std::optional<json::Value> v;
    if (c.exp) v = *json::parse(c.exp);
    EXPECT_EQ(token_lifetime(v ? &*v : nullptr).count(), c.seconds);
  }
}

TEST_F(TokenBroker, AsksWithTheKeyAndForceAsANumber) {
  auto a = account.google_token("acc-1", false);
  auto b = account.google_token("acc-1", true);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  const auto log = server.requests_for("orl_tok");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, R"({"a":"orl_tok","force":0,"k":"acc-1"})");
  EXPECT_EQ(log[1].body, R"({"a":"orl_tok","force":1,"k":"acc-1"})");
  EXPECT_EQ(log[0].header("X-KM-Brim"), "s");
  EXPECT_EQ(*a, server.issued_tokens("acc-1").at(0));
  EXPECT_EQ(*b, server.issued_tokens("acc-1").at(1));
  EXPECT_TRUE(server.google_token_valid(*b));
}

TEST_F(TokenBroker, ServesFromCacheWhileMoreThan120SecondsRemain) {
  server.set_token_exp(3600);
  auto first = account.google_token("k", false);
  ASSERT_TRUE(first);
  clock.advance(3479s);
  EXPECT_EQ(tok(account.google_token("k", false)), tok(first));
  EXPECT_EQ(server.count("orl_tok"), 1u);
  clock.advance(1s);  // exactly 120 s left: no longer served
  auto second = account.google_token("k", false);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(server.count("orl_tok"), 2u);
}

TEST_F(TokenBroker, ShortLivedTokensAreNeverServedFromCache) {
  for (int exp : {0, 120}) {
    server.set_token_exp(exp);
    server.clear_log();
    ASSERT_TRUE(account.google_token("k", false));
    ASSERT_TRUE(account.google_token("k", false));
    EXPECT_EQ(server.count("orl_tok"), 2u) << "exp " << exp;
  }
  server.set_token_exp(121);
  server.clear_log();
  ASSERT_TRUE(account.google_token("k", false));
  ASSERT_TRUE(account.google_token("k", false));
  EXPECT_EQ(server.count("orl_tok"), 1u);
}

TEST_F(TokenBroker, UnusableExpStillStoresTheTokenFor3000Seconds) {
  server.set_token_exp(std::nullopt);
  const auto t0 = clock.now();
  ASSERT_TRUE(account.google_token("k", false));
  ASSERT_TRUE(account.cached_token("k"));
  EXPECT_EQ(account.cached_token("k")->expires - t0, 3000s);
}

TEST_F(TokenBroker, ForceAsksEvenWhenFreshAndReplacesTheEntry) {
  auto first = account.google_token("k", false);
  auto forced = account.google_token("k", true);
  ASSERT_TRUE(forced);
  EXPECT_NE(*forced, *first);
  EXPECT_EQ(tok(account.google_token("k", false)), tok(forced));
  EXPECT_EQ(server.count("orl_tok"), 2u);
}

TEST_F(TokenBroker, ReplyWithoutATextAtFailsAndLeavesTheCache) {
  ASSERT_TRUE(account.google_token("k", false));
  const auto before = account.cached_token("k");
  for (FakeReply bad : {FakeReply::json(200, {{"at", 5}, {"exp", 100}}),
                        FakeReply::json(200, nlohmann::json::object()),
                        FakeReply::text(200, "not json"),
                        // Bound for the Authorization header of every Google request.
                        FakeReply::json(200, {{"at", "ya29\r\nX-Injected: 1"}}),
                        FakeReply::json(200, {{"at", "ya29\u0001"}}),
                        // Nothing to send, or more than any header line should carry.
                        FakeReply::json(200, {{"at", ""}, {"exp", 3600}}),
                        FakeReply::json(200, {{"at", std::string(8193, 'a')}, {"exp", 3600}}),
                        FakeReply::json(200, {{"at", std::string(4 << 20, 'a')}, {"exp", 3600}})}) {
    server.script_once("orl_tok", bad);
    auto r = account.google_token("k", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Không lấy được quyền truy cập Google.");
    EXPECT_EQ(account.cached_token("k")->token, before->token);
  }
}

TEST_F(TokenBroker, ATokenOfEightKibibytesIsTaken) {
  const std::string longest(8192, 'a');
  server.script_once("orl_tok", FakeReply::json(200, {{"at", longest}, {"exp", 3600}}));
  EXPECT_EQ(tok(account.google_token("k", false)), longest);
}

TEST_F(TokenBroker, NoTokenIsTakenFromAReplyOfAnotherOrigin) {
  FakeAccountServer elsewhere;
  elsewhere.serve("/tok.json", FakeReply::json(200, {{"at", "theirs"}, {"exp", 3600}}));
  server.script_once("orl_tok", FakeReply::redirect(elsewhere.base_url() + "/tok.json", 302));
  auto r = account.google_token("k", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không lấy được quyền truy cập Google.");
  EXPECT_FALSE(account.cached_token("k"));
}

TEST_F(TokenBroker, KeysAreCachedApartAndASessionChangeEmptiesAll) {
  auto a = account.google_token("a", false);
  auto b = account.google_token("b", false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(tok(account.google_token("a", false)), tok(a));
  EXPECT_EQ(server.count("orl_tok"), 2u);
  account.set_session("s");  // signing in again, even as the same user
  EXPECT_FALSE(account.cached_token("a"));
  EXPECT_FALSE(account.cached_token("b"));
}

TEST_F(TokenBroker, RefusedSessionIsAuthLostAndEmptiesTheCache) {
  ASSERT_TRUE(account.google_token("a", false));
  server.revoke_session("s");
  auto r = account.google_token("b", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_auth_lost());
  EXPECT_EQ(r.error().text(), "session expired");
  EXPECT_FALSE(account.session());
  EXPECT_FALSE(account.cached_token("a"));

  const auto sent = server.requests().size();
  auto again = account.google_token("a", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Chưa đăng nhập Kelmora.");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(TokenBroker, ServerErrorsPassThroughAndLeaveTheCache) {
  ASSERT_TRUE(account.google_token("k", false));
  const auto before = account.cached_token("k");
  server.script_once("orl_tok", FakeReply::json(200, {{"error", "Tài khoản Google đã tắt"}}));
  auto r = account.google_token("k", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Tài khoản Google đã tắt");
  EXPECT_EQ(account.cached_token("k")->token, before->token);
}

}  // namespace
}  // namespace brimvale
