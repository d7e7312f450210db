// Google calls with their tokens from the real broker and the fake account
// server: the fake Drive accepts exactly the tokens the account server issued.
#include <gtest/gtest.h>

#include <memory>

#include "core/google/client.hpp"
#include "core/google/trash.hpp"
#include "core/km/account_client.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;

// The fake Google accepts only tokens the fake account server issued and still treats as valid;
// the clock advances by itself, and the client works for account acc1 with Drive and Photos both
// on the fake server.
class GoogleWithAccountTest : public ::testing::Test {
 protected:
  GoogleWithAccountTest() {
    google_.set_token_check([this](const std::string& t) { return accounts_.google_token_valid(t); });
    google_.put_file(DriveFile{.id = "X", .meta = {{"name", "x"}}});
    google_.put_file(DriveFile{.id = "Y", .meta = {{"name", "y"}}});
    accounts_.add_session("sess-1");
    clock_.set_auto_advance(true);
    auto http = HttpClient::create();
    EXPECT_TRUE(http.has_value());
    account_ = std::make_shared<AccountClient>(accounts_.base_url(), *http, clock_);
    account_->set_session("sess-1");
    client_ = google_client_new(
        google_services(*http, account_, {.drive = google_.base(), .photos = google_.base()}, clock_), "acc1");
  }

  fakes::FakeAccountServer accounts_;
  fakes::FakeGoogle google_;
  FakeClock clock_;
  std::shared_ptr<AccountClient> account_;
  GoogleClient client_;
};

// Two calls share one token fetch, and both carry the first token issued for acc1.
TEST_F(GoogleWithAccountTest, ACachedTokenServesLaterCalls) {
  ASSERT_TRUE(trash_file(client_, "X", CancelToken()).has_value());
  ASSERT_TRUE(trash_file(client_, "Y", CancelToken()).has_value());
  EXPECT_EQ(accounts_.count("orl_tok"), 1u);
  const auto log = google_.requests("PATCH", "*");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + accounts_.issued_tokens("acc1").at(0));
  EXPECT_EQ(log[1].header("Authorization"), log[0].header("Authorization"));
}

// After revocation the call on Y is refused once; the client fetches again with force set to 1 and
// retries with the latest token, without sleeping; the log cleared beforehand holds just those two
// requests.
TEST_F(GoogleWithAccountTest, AnExpiredTokenIsCuredByAForcedFetch) {
  ASSERT_TRUE(trash_file(client_, "X", CancelToken()).has_value());
  accounts_.revoke_google_tokens();
  google_.clear_log();
  ASSERT_TRUE(trash_file(client_, "Y", CancelToken()).has_value());
  EXPECT_EQ(google_.file("Y")->meta["trashed"], true);

  const auto fetches = accounts_.requests_for("orl_tok");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[0].json["force"], 0);
  EXPECT_EQ(fetches[1].json["force"], 1);
  const auto log = google_.requests("PATCH", "*");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("Authorization"), "Bearer " + accounts_.issued_tokens("acc1").back());
  EXPECT_TRUE(clock_.sleeps().empty());
}

// With the session revoked the token fetch itself fails, so the error is auth-lost, Google is
// never called and the fetch is not repeated.
TEST_F(GoogleWithAccountTest, ALostSignInPassesThroughAsAuthLost) {
  accounts_.revoke_session("sess-1");
  auto r = trash_file(client_, "X", CancelToken());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_auth_lost());
  EXPECT_TRUE(google_.log().empty());
  EXPECT_EQ(accounts_.count("orl_tok"), 1u);  // asked once, never again
}

}  // namespace
}  // namespace brimvale
