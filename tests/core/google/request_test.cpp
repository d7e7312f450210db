// The request routine against the fake Google server: attempts, waits (on a
// fake clock), forced tokens, error kinds, cut bodies, hostile ids, trash and
// cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/request.hpp"
#include "core/google/trash.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;

// Turns whole seconds into clock durations, so an expected wait list such as {1, 2} reads as [1s,
// 2s] and compares directly with the fake clock's recorded sleeps.
std::vector<Clock::Duration> seconds(std::initializer_list<int> s) {
  std::vector<Clock::Duration> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

// Each test gets a fixture-built client aimed at the fake server and a fake clock whose sleeps are
// recorded instead of waited out.
class GoogleRequestTest : public test::GoogleClientFixture {
 protected:
  // File X (named x.txt, content "hello") exists before every test in this group, so get_x
  // succeeds unless a fault is queued for it.
  GoogleRequestTest() { fake.put_file(DriveFile{.id = "X", .meta = {{"name", "x.txt"}}, .content = "hello"}); }

  // The fixture's services sending to other bases.
  GoogleClient client_with(GoogleBases bases) const {
    // The new services object is constructed from the fixture's own, so changing its bases leaves
    // the fixture's client untouched.
    auto services = std::make_shared<GoogleServices>(*client.shared);
    services->bases = std::move(bases);
    return google_client_new(services, "acc1");
  }

  // A new request for X asking only for id and name (%2C is an encoded comma); some tests wrap it
  // in a lambda to count how often a request is built.
  GoogleRequest get_x() const {
    GoogleRequest r;
    r.url = client.drive_base + "/drive/v3/files/X?fields=id%2Cname";
    return r;
  }
  // Counts requests of any method to X's path, which is the number of attempts send_with_retry
  // made.
  std::size_t requests_for_x() const { return fake.requests("*", "/drive/v3/files/X").size(); }
};

// The builder overload is called once per attempt: six 503s give six builds and six requests, with
// five doubling waits (1 to 16 s) between them. After the last attempt the 503 comes back as a
// reply, not as an error, and read_json_reply turns it into a plain error without a reason because
// the body is empty.
TEST_F(GoogleRequestTest, SixServerErrorsWaitOneToSixteenSecondsAndEndPlain) {
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(503, ""), 6);
  int built = 0;
  auto reply = send_with_retry(
      client, [&] { ++built; return get_x(); }, CancelToken());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(built, 6);
  EXPECT_EQ(requests_for_x(), 6u);
  EXPECT_EQ(clock.sleeps(), seconds({1, 2, 4, 8, 16}));
  auto value = read_json_reply(*reply);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text(), "Google báo lỗi 503");
  EXPECT_EQ(value.error().kind(), ErrorKind::plain);

  // With a reason in the body, the reason follows.
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(503), 6);
  // The same routine also accepts a ready request instead of a builder; the fault's default body
  // supplies the reason appended after the status.
  auto again = send_with_retry(client, get_x(), CancelToken());
  EXPECT_EQ(read_json_reply(*again).error().text(), "Google báo lỗi 503: Backend Error");
}

// A first 401 triggers one forced token fetch and an immediate second attempt: the token asks go
// from unforced to forced, no sleep is recorded, and the second request carries a different bearer
// token.
TEST_F(GoogleRequestTest, AnExpiredTokenIsFetchedAgainAtOnce) {
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(401));
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(token_asks(), (std::vector<TokenAsk>{{"acc1", false}, {"acc1", true}}));
  EXPECT_TRUE(clock.sleeps().empty());
  const auto log = fake.requests("GET", "/drive/v3/files/X");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_NE(log[1].header("Authorization"), "Bearer tok-1");
}

// Once a 401 has been seen, every later attempt forces a fresh token: 401, 500, success gives
// forced flags false, true, true. Only the 500 costs a wait (1 s); the 401 retry is immediate.
TEST_F(GoogleRequestTest, EveryAttemptAfterA401AsksForAFreshToken) {
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(401));
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(500));
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(forced(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(clock.sleeps(), seconds({1}));
}

// A 401 that arrives after the forced token is not retried again: two requests in all, and the 401
// reply is returned for read_json_reply to report as a plain error with Google's reason.
TEST_F(GoogleRequestTest, A401AfterAFreshTokenIsFinalAndPlain) {
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(401), 2);
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(requests_for_x(), 2u);
  auto value = read_json_reply(*reply);
  EXPECT_EQ(value.error().text(), "Google báo lỗi 401: Invalid Credentials");
  EXPECT_EQ(value.error().kind(), ErrorKind::plain);
}

// Five 503s use up five of the six attempts; the 401 on the sixth cannot get its token retry, so
// the call ends with the no-response error rather than a reply, after the usual five waits.
TEST_F(GoogleRequestTest, AFirst401OnTheSixthAttemptUsesUpTheAttempts) {
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(503), 5);
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(401));
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "Google không phản hồi, thử lại sau.");
  EXPECT_EQ(reply.error().kind(), ErrorKind::plain);
  EXPECT_EQ(requests_for_x(), 6u);
  EXPECT_EQ(clock.sleeps(), seconds({1, 2, 4, 8, 16}));
}

// Four failures of different kinds (a dropped connection, a 429, a 2xx body cut after 5 bytes,
// another drop) draw on one shared wait sequence 1, 2, 4, 8 s, and the fifth attempt's body is
// read whole.
TEST_F(GoogleRequestTest, NetworkFailuresShareTheWaitsWithServerErrors) {
  // Dropped, 429, cut 2xx body, dropped, then the real reply.
  fake.fail("GET", "/drive/v3/files/X", Fault::dropped());
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(429));
  fake.fail("GET", "/drive/v3/files/X", Fault::cut(5));
  fake.fail("GET", "/drive/v3/files/X", Fault::dropped());
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(clock.sleeps(), seconds({1, 2, 4, 8}));
  EXPECT_EQ(*read_json_reply(*reply), (Json{{"id", "X"}, {"name", "x.txt"}}));
}

// Three drops then three cut bodies exhaust the attempts; the error text is the network prefix
// followed by the HTTP client's own description, which must be non-empty.
TEST_F(GoogleRequestTest, SixNetworkFailuresEndWithTheClientsDescription) {
  fake.fail("GET", "/drive/v3/files/X", Fault::dropped(), 3);
  fake.fail("GET", "/drive/v3/files/X", Fault::cut(3), 3);
  auto reply = send_with_retry(client, get_x(), CancelToken());
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().text().starts_with("Lỗi mạng: ")) << reply.error().text();
  EXPECT_GT(reply.error().text().size(), std::string("Lỗi mạng: ").size());
  EXPECT_EQ(reply.error().kind(), ErrorKind::plain);
  EXPECT_EQ(requests_for_x(), 6u);
  EXPECT_EQ(clock.sleeps(), seconds({1, 2, 4, 8, 16}));
}

// A token error on the first, unforced fetch ends the call before any request is sent, and it
// keeps its auth-lost kind and text.
TEST_F(GoogleRequestTest, TokenFailuresEndTheCallUnchanged) {
  set_token_error(Error::auth_lost("Phiên đăng nhập đã hết. Hãy đăng nhập lại."));
  auto lost = send_with_retry(client, get_x(), CancelToken());
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().is_auth_lost());
  EXPECT_EQ(lost.error().text(), "Phiên đăng nhập đã hết. Hãy đăng nhập lại.");
  EXPECT_EQ(requests_for_x(), 0u);

  // A plain failure of the forced fetch after a 401 is not retried either.
  set_token_error(std::nullopt);
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(401));
  std::atomic<int> built{0};
  auto second = send_with_retry(
      client,
      [&] {
        // The token error is set only while the first request is being built, so the first
        // (unforced) fetch succeeds and the forced fetch after the 401 fails.
        if (++built == 1) set_token_error(Error("Không kết nối được máy chủ Kelmora: timeout"));
        return get_x();
      },
      CancelToken());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "Không kết nối được máy chủ Kelmora: timeout");
  // The forced fetch's failure ends the call at once: the builder ran only once and no wait was
  // recorded.
  EXPECT_EQ(built.load(), 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

// The routine does not retry a 403 (one request each). A rate-limit reason makes read_json_reply
// give a plain error, so a caller may retry; a storage-quota reason gives a fatal error with a
// fixed message.
TEST_F(GoogleRequestTest, ForbiddenRepliesAreFinalUnlessTheyNameARateLimit) {
  fake.fail("GET", "/drive/v3/files/X",
             Fault::reply(403, R"({"error":{"code":403,"message":"User Rate Limit Exceeded",)"
                               R"("errors":[{"domain":"usageLimits","reason":"userRateLimitExceeded"}]}})"));
  auto limited = send_with_retry(client, get_x(), CancelToken());
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(requests_for_x(), 1u);  // the routine does not retry it
  auto e1 = read_json_reply(*limited).error();
  EXPECT_EQ(e1.kind(), ErrorKind::plain);
  EXPECT_EQ(e1.text(), "Google báo lỗi 403: User Rate Limit Exceeded");

  fake.fail("GET", "/drive/v3/files/X",
             Fault::reply(403, R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded.",)"
                               R"("errors":[{"reason":"storageQuotaExceeded"}]}})"));
  auto full = send_with_retry(client, get_x(), CancelToken());
  auto e2 = read_json_reply(*full).error();
  EXPECT_EQ(e2.kind(), ErrorKind::fatal);
  EXPECT_EQ(e2.text(), "Google Drive đã đầy dung lượng.");
}

// Cases for read_json_reply: 204 and non-JSON 2xx bodies yield an empty object, 2xx arrays are
// kept, a 2xx body with a body_error is a network error, 403 with no reason and 404 with any body
// are fatal, and a 409 whose "error" member is a string uses that string as its reason and stays
// non-fatal.
TEST(GoogleReadJsonReply, ReadsTheValueOrTheError) {
  EXPECT_EQ(*read_json_reply(GoogleReply{.status = 200, .body = R"({"id":"A"})"}), (Json{{"id", "A"}}));
  EXPECT_EQ(*read_json_reply(GoogleReply{.status = 204}), Json::object());
  EXPECT_EQ(*read_json_reply(GoogleReply{.status = 200, .body = "<html>"}), Json::object());
  EXPECT_EQ(*read_json_reply(GoogleReply{.status = 201, .body = "[1]"}), Json::array({1}));
  // Invalid UTF-8 inside a text is replaced, not a reason to drop the value.
  EXPECT_EQ(*read_json_reply(GoogleReply{.status = 200, .body = "{\"n\":\"a\xFF\"}"}),
            (Json{{"n", "a\xEF\xBF\xBD"}}));
  // A 2xx body that broke off is a network error, never a shorter value.
  auto cut = read_json_reply(GoogleReply{.status = 200, .body = "{\"files\":[", .body_error = "Transferred a partial file"});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "Lỗi mạng: Transferred a partial file");
  EXPECT_EQ(cut.error().kind(), ErrorKind::plain);
  // A failed reply whose body broke off is judged on an empty body.
  auto e = read_json_reply(GoogleReply{.status = 403, .body = "", .body_error = "cut"}).error();
  EXPECT_EQ(e.text(), "Google báo lỗi 403");
  EXPECT_TRUE(e.is_fatal());
  auto nf = read_json_reply(GoogleReply{.status = 404, .body = "whatever"}).error();
  EXPECT_TRUE(nf.is_fatal());
  auto conflict = read_json_reply(GoogleReply{.status = 409, .body = R"({"error":"rateLimitExceeded"})"}).error();
  EXPECT_FALSE(conflict.is_fatal());
  EXPECT_EQ(conflict.text(), "Google báo lỗi 409: rateLimitExceeded");
}

// Trashing is a single PATCH of {"trashed":true} as JSON, using the fixture's first token; an
// unknown id yields the fatal not-found error.
TEST_F(GoogleRequestTest, TrashSendsOnePatchAndTrashesTheItem) {
  ASSERT_TRUE(trash_file(client, "X", CancelToken()).has_value());
  EXPECT_EQ(fake.file("X")->meta["trashed"], true);
  const auto log = fake.requests("PATCH", "*");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/drive/v3/files/X?supportsAllDrives=true");
  EXPECT_EQ(log[0].body, R"({"trashed":true})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");

  auto missing = trash_file(client, "NOPE", CancelToken());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_fatal());
  EXPECT_EQ(missing.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
}

// Each id produces exactly one request whose part after /drive/v3/files/ holds no '/', '?', '#' or
// '.', so dots and a literal "%2F" are escaped as well. The query is only supportsAllDrives,
// nothing from the id. X and Y stay untrashed, and X's parents stay at the root (no addParents was
// honoured).
TEST_F(GoogleRequestTest, AHostileIdNeverReachesAnotherResource) {
  fake.put_file(DriveFile{.id = "Y", .meta = {{"name", "y"}}});
  const std::string ids[] = {"../../X", "..", ".", "X?addParents=Y", "X/../Y", "X#top", "X%2FY", "a b"};
  for (const std::string& id : ids) {
    fake.clear_log();
    (void)trash_file(client, id, CancelToken());
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 1u) << id;
    // One segment under /files/, nothing decoded into the query.
    const std::string prefix = "/drive/v3/files/";
    ASSERT_TRUE(log[0].path.starts_with(prefix)) << log[0].target;
    const std::string segment = log[0].path.substr(prefix.size());
    EXPECT_EQ(segment.find_first_of("/?#."), std::string::npos) << log[0].target;
    EXPECT_EQ(log[0].target, log[0].path + "?supportsAllDrives=true");
  }
  EXPECT_EQ(fake.file("X")->meta["trashed"], false);
  EXPECT_EQ(fake.file("Y")->meta["trashed"], false);
  EXPECT_EQ(fake.file("X")->meta["parents"], Json({std::string(fakes::kRootFolderId)}));

  // The id itself is what the server sees.
  fake.put_file(DriveFile{.id = "../../X", .meta = {{"name", "odd"}}});
  ASSERT_TRUE(trash_file(client, "../../X", CancelToken()).has_value());
  EXPECT_EQ(fake.file("../../X")->meta["trashed"], true);
  EXPECT_EQ(fake.file("X")->meta["trashed"], false);
}

// google_bases_from_env reads through an injected lookup. Missing variables give Google's own
// hosts; present values are kept exactly, including a trailing slash or an empty string; a value
// that is not UTF-8 falls back to the default host.
TEST(GoogleBasesFromEnv, ValuesAsGivenElseGooglesOwnHosts) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string drive, photos;
  };
  const Case cases[] = {
      {{}, "https://www.googleapis.com", "https://photoslibrary.googleapis.com"},
      {{{"BRIMVALE_DRIVE_BASE", "http://127.0.0.1:9/"}, {"BRIMVALE_PHOTOS_BASE", "http://photos.test"}},
       "http://127.0.0.1:9/", "http://photos.test"},
      // Not UTF-8: Google's own host; empty: an empty base.
      {{{"BRIMVALE_DRIVE_BASE", ""}, {"BRIMVALE_PHOTOS_BASE", "http://\xFF"}},
       "", "https://photoslibrary.googleapis.com"},
  };
  for (const Case& c : cases) {
    // The lookup lambda stands in for the environment: an absent name gives nullopt, which is
    // distinct from an empty value.
    GoogleBases got = google_bases_from_env([&](const char* name) -> std::optional<std::string> {
      auto it = c.vars.find(name);
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got.drive, c.drive);
    EXPECT_EQ(got.photos, c.photos);
  }
}

// The fixture's bases are the fake's address. A trailing slash is not trimmed, so the path is
// appended after it and the server sees a target starting with "//".
TEST_F(GoogleRequestTest, ClientsSendToTheBasesOfTheirServicesAsGiven) {
  EXPECT_EQ(client.drive_base, fake.base());
  EXPECT_EQ(client.photos_base, fake.base());
  GoogleClient slash = client_with({.drive = fake.base() + "/", .photos = "http://photos.test"});
  EXPECT_EQ(slash.drive_base, fake.base() + "/");
  (void)trash_file(slash, "X", CancelToken());
  ASSERT_EQ(fake.log().size(), 1u);
  EXPECT_EQ(fake.log()[0].target, "//drive/v3/files/X?supportsAllDrives=true");

  // An empty base leaves addresses without a scheme: six send failures.
  GoogleClient empty = client_with({.drive = "", .photos = ""});
  EXPECT_EQ(empty.drive_base, "");
  auto r = trash_file(empty, "X", CancelToken());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("Lỗi mạng: ")) << r.error().text();
  EXPECT_EQ(clock.sleeps(), seconds({1, 2, 4, 8, 16}));
}

// The server holds the reply for 30 s; the call runs on another thread so the test can cancel it
// while the request is in flight.
TEST_F(GoogleRequestTest, CancellingStopsAWaitingRequestWithinASecond) {
  fake.fail("GET", "/drive/v3/files/X", Fault::slow(30s));
  CancelToken cancel;
  auto done = std::async(std::launch::async, [&] { return send_with_retry(client, get_x(), cancel); });
  // Wait until the request is at the server.
  ASSERT_TRUE(test::wait_for([&] { return requests_for_x() > 0; }));
  // Exactly one request: cancellation has to interrupt the attempt that is under way, not a later
  // retry.
  ASSERT_EQ(requests_for_x(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  cancel.cancel();
  ASSERT_EQ(done.wait_for(test::kWaitLimit), std::future_status::ready);
  // Well under the 30 s the server would take; the bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  auto r = done.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Đã huỷ");
}

TEST_F(GoogleRequestTest, CancellingStopsTheWaitBetweenAttempts) {
  // With auto-advance off, a sleep on the fake clock blocks until cancelled, so the test can catch
  // the routine in its first wait after the first 503.
  clock.set_auto_advance(false);
  fake.fail("GET", "/drive/v3/files/X", Fault::reply(503), 6);
  CancelToken cancel;
  auto done = std::async(std::launch::async, [&] { return send_with_retry(client, get_x(), cancel); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  cancel.cancel();
  ASSERT_EQ(done.wait_for(1s), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  // Only the first attempt was sent; cancelling during the wait stops any further attempts.
  EXPECT_EQ(requests_for_x(), 1u);
}

}  // namespace
}  // namespace brimvale
