// Photos albums against the fake: the listing's requests and paging (the
// 40-page bound, a token met before, encoded tokens, a failing later page), the lenient count, and
// album creation with its 500-character title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/google/albums.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::Fault;
using fakes::PhotosAlbum;
using fakes::PhotosLibrary;

constexpr const char* kFirstPage = "GET /v1/albums?pageSize=50&excludeNonAppCreatedData=true";

class AlbumsTest : public test::GoogleClientFixture {
 protected:
  void seed(int app_made, int others = 0) {
    fake.edit_photos([&](PhotosLibrary& p) {
      for (int i = 0; i < app_made; ++i) p.albums.push_back({.id = fmt::format("a{}", i), .title = fmt::format("T{}", i)});
      for (int i = 0; i < others; ++i) p.albums.push_back({.id = fmt::format("o{}", i), .app_created = false});
    });
  }
  std::string listed() {
    auto list = albums(client, CancelToken());
    if (!list) return "error: " + list.error().text();
    return brimvale::json::to_json(*list).dump();
  }
};

TEST_F(AlbumsTest, OnePageWithoutATokenIsOneRequest) {
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a1","title":"Trip","mediaItemsCount":"12"}]})"));
  EXPECT_EQ(listed(), R"([{"id":"a1","title":"Trip","mediaItemsCount":12}])");
  EXPECT_EQ(targets(), std::vector<std::string>{kFirstPage});
}

TEST_F(AlbumsTest, ElementsReadLenientlyOrAreSkipped) {
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[
      {"id":"c1","mediaItemsCount":"+5"},          {"id":"c2","mediaItemsCount":"-5"},
      {"id":"c3","mediaItemsCount":"12a"},         {"id":"c4","mediaItemsCount":""},
      {"id":"c5","mediaItemsCount":"18446744073709551616"},
      {"id":"c6","mediaItemsCount":"18446744073709551615"},
      {"id":"c7","mediaItemsCount":7},             {"id":"c8","mediaItemsCount":7.5},
      {"id":"c9","mediaItemsCount":-3},            {"id":"c10","mediaItemsCount":null},
      {"id":"c11","mediaItemsCount":"+"},          {"id":"c12","mediaItemsCount":[1]},
      {"title":"no id"},                           {"id":5,"title":"number id"},
      {"id":"c13","title":7},                      ["c14","Positional","3"],
      ["c15","Too","1",4],                         "c16",
      {"id":"c17","title":"Kept","extra":true}]})"));
  EXPECT_EQ(listed(),
            R"([{"id":"c1","title":"","mediaItemsCount":5},{"id":"c2","title":"","mediaItemsCount":0},)"
            R"({"id":"c3","title":"","mediaItemsCount":0},{"id":"c4","title":"","mediaItemsCount":0},)"
            R"({"id":"c5","title":"","mediaItemsCount":0},)"
            R"({"id":"c6","title":"","mediaItemsCount":18446744073709551615},)"
            R"({"id":"c7","title":"","mediaItemsCount":7},{"id":"c8","title":"","mediaItemsCount":0},)"
            R"({"id":"c9","title":"","mediaItemsCount":0},{"id":"c10","title":"","mediaItemsCount":0},)"
            R"({"id":"c11","title":"","mediaItemsCount":0},{"id":"c12","title":"","mediaItemsCount":0},)"
            R"({"id":"c14","title":"Positional","mediaItemsCount":3},)"
            R"({"id":"c17","title":"Kept","mediaItemsCount":0}])");
}

TEST_F(AlbumsTest, TheNextTokenTravelsPercentEncoded) {
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a1"}],"nextPageToken":"x/y=z+1"})"));
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a2"}],"nextPageToken":""})"));
  EXPECT_EQ(listed(), R"([{"id":"a1","title":"","mediaItemsCount":0},{"id":"a2","title":"","mediaItemsCount":0}])");
  EXPECT_EQ(targets(), (std::vector<std::string>{kFirstPage, std::string(kFirstPage) + "&pageToken=x%2Fy%3Dz%2B1"}));
}

TEST_F(AlbumsTest, PagingStopsAfterFortyPages) {
  // 2,100 albums of this program and some of others: 40 pages of 50 are read,
  // the rest is left without an error.
  seed(2100, 30);
  auto list = albums(client, CancelToken());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2000u);
  EXPECT_EQ(list->front().id, "a0");
  EXPECT_EQ(list->back().id, "a1999");
  EXPECT_EQ(fake.log().size(), 40u);

  // Every page carrying a token, even empty ones: still exactly 40 requests.
  fake.edit_photos([](PhotosLibrary& p) {
    p.albums.resize(3);
    p.endless_album_pages = true;
  });
  fake.clear_log();
  list = albums(client, CancelToken());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(fake.log().size(), 40u);
}

TEST_F(AlbumsTest, ATokenMetBeforeEndsTheListingWithTheAlbumsRead) {
  // Pages that lead back to one already read would go round to the page bound,
  // listing the same albums again each time.
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a1"}],"nextPageToken":"t1"})"));
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a2"}],"nextPageToken":"t1"})"));
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a1"}],"nextPageToken":"t1"})"));
  EXPECT_EQ(listed(), R"([{"id":"a1","title":"","mediaItemsCount":0},{"id":"a2","title":"","mediaItemsCount":0}])");
  EXPECT_EQ(fake.log().size(), 2u);
}

TEST_F(AlbumsTest, APageWithoutATokenEndsTheListingEvenWhenMoreExist) {
  seed(120);
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a0","title":"T0","mediaItemsCount":"1"}]})"));
  EXPECT_EQ(listed(), R"([{"id":"a0","title":"T0","mediaItemsCount":1}])");
  EXPECT_EQ(fake.log().size(), 1u);
  // Without the script the fake pages through its 120 albums: 50, 50, 20.
  fake.clear_log();
  auto list = albums(client, CancelToken());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 120u);
  EXPECT_EQ(fake.log().size(), 3u);
}

TEST_F(AlbumsTest, AFailingLaterPageFailsTheWholeListing) {
  seed(75);
  fake.fail("GET", "/v1/albums", Fault::reply(200, R"({"albums":[{"id":"a0"}],"nextPageToken":"ap~50"})"));
  fake.fail("GET", "/v1/albums", Fault::reply(403, fakes::google_error_body(403, "The caller does not have permission", "forbidden")));
  auto list = albums(client, CancelToken());
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().is_fatal());
  EXPECT_EQ(list.error().text(), "Google báo lỗi 403: The caller does not have permission");
  EXPECT_EQ(fake.log().size(), 2u);

  set_token_error(Error::auth_lost("Phiên đăng nhập đã hết. Hãy đăng nhập lại."));
  list = albums(client, CancelToken());
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().is_auth_lost());
}

TEST_F(AlbumsTest, CreatingCutsTheTitleToFiveHundredCharacters) {
  struct Case {
    std::string title;
    std::string sent;
  };
  std::string emoji;
  for (int i = 0; i < 500; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, four bytes each
  const std::vector<Case> cases = {
      {std::string(501, 'a'), std::string(500, 'a')},
      {std::string(600, 'b'), std::string(500, 'b')},
      {emoji, emoji},
      {emoji + "x", emoji},
      {"  Hè 2024  ", "  Hè 2024  "},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.size());
    fake.clear_log();
    auto id = create_album(client, c.title, CancelToken());
    ASSERT_TRUE(id.has_value()) << id.error().text();
    EXPECT_TRUE(id->starts_with("alb-"));
    const auto log = fake.requests("POST", "/v1/albums");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, (nlohmann::json{{"album", {{"title", c.sent}}}}.dump()));
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  }
  EXPECT_EQ(fake.photos().albums.back().title, "");
}

TEST_F(AlbumsTest, ACreateReplyWithoutATextIdIsAnError) {
  for (const char* reply : {"{}", R"({"id":5})", "[]", "not json"}) {
    SCOPED_TRACE(reply);
    fake.fail("POST", "/v1/albums", Fault::reply(200, reply));
    auto id = create_album(client, "Trip", CancelToken());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().text(), "Không tạo được album");
    EXPECT_EQ(id.error().kind(), ErrorKind::plain);
  }
  fake.fail("POST", "/v1/albums", Fault::reply(200, R"({"id":""})"));
  EXPECT_EQ(create_album(client, "Trip", CancelToken()).value(), "");

  fake.fail("POST", "/v1/albums", Fault::reply(400));
  auto refused = create_album(client, "Trip", CancelToken());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_fatal());
}

}  // namespace
}  // namespace brimvale
