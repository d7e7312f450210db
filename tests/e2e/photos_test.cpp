// albums end to end: brimvale-headless, signed in, against the fake Photos
// Library and the fake account server.
#include <gtest/gtest.h>

#include "tests/e2e/signed_in.hpp"

namespace brimvale::test {
namespace {

using fakes::PhotosLibrary;

using AlbumsE2E = SignedInDriver;

// The album with app_created false is left out; mediaItemsCount is the number of item_ids, so an
// album with none reports 0.
TEST_F(AlbumsE2E, ListsTheAlbumsThisProgramMadeInGooglesOrder) {
  google.edit_photos([](PhotosLibrary& p) {
    p.albums.push_back({.id = "alb-1", .title = "Hè 2024", .item_ids = {"m1", "m2"}});
    p.albums.push_back({.id = "alb-x", .title = "Not ours", .app_created = false});
    p.albums.push_back({.id = "alb-2", .title = "Tết"});
  });
  EXPECT_EQ(printed("albums", {{"k", "g1"}}),
            R"([{"id":"alb-1","title":"Hè 2024","mediaItemsCount":2},{"id":"alb-2","title":"Tết","mediaItemsCount":0}])");
  // Exactly one request is expected, asking for 50 per page and only app-created data, with a
  // Bearer token.
  const auto log = google.requests("GET", "/v1/albums");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/albums?pageSize=50&excludeNonAppCreatedData=true");
  EXPECT_TRUE(log[0].header("Authorization")->starts_with("Bearer "));
}

TEST_F(AlbumsE2E, FailuresAreTheCommandsText) {
  EXPECT_EQ(printed("albums", nlohmann::json::object()),
            "err: Tham số `k` của lệnh `albums` không hợp lệ: command albums missing required key k");
  // The 404 fault turns into the command's not-found text, prefixed with "err: ".
  google.fail("GET", "/v1/albums", fakes::Fault::reply(404));
  EXPECT_EQ(printed("albums", {{"k", "g1"}}),
            "err: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");

  // A lost sign-in is marked for the page; afterwards there is no session.
  EXPECT_EQ(printed("albums", {{"k", "g1"}}), "[]");
  server.revoke_session("sess-1");
  server.revoke_google_tokens();
  // With both the session and the Google tokens revoked, the failure is marked with the AUTH:
  // prefix, and the following call finds no session.
  const std::string lost = printed("albums", {{"k", "g1"}});
  EXPECT_TRUE(lost.starts_with("err: AUTH:")) << lost;
  EXPECT_EQ(printed("albums", {{"k", "g1"}}), "err: Chưa đăng nhập Kelmora.");
}

}  // namespace
}  // namespace brimvale::test
