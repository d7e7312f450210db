// Photos uploads and batch creation against the fake: the three upload
// headers and the type by extension, the bytes streamed again on each
// attempt, which failures are final, the batch body's bytes, and the count
// and per-entry results of a batch reply.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/google/photos_media.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using fakes::Fault;
using fakes::PhotosLibrary;
using Json = nlohmann::json;

// Source files live in a temp dir; counter is the byte tally that upload_bytes adds to, shared
// across calls within a test.
class PhotosMediaTest : public test::GoogleClientFixture {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    return dir.write(name, content);
  }
  // Each call runs upload_bytes against the fixture's client with a fresh CancelToken, adding to
  // the same counter.
  Result<std::string> upload(const std::filesystem::path& path) { return upload_bytes(client, path, counter, CancelToken()); }

  test::TempDir dir;
  std::atomic<std::uint64_t> counter{0};
};

// The upload type comes from the extension, ignoring case (IMG_0001.JPG gives image/jpeg); a name
// with no extension, a dotfile or an unknown extension gives application/octet-stream.
TEST_F(PhotosMediaTest, UploadSendsTheBytesWithTheThreeHeaders) {
  struct Case {
    const char* name;
    const char* type;
  };
  std::uint64_t sent = 0;
  for (const Case& c : {Case{"IMG_0001.JPG", "image/jpeg"}, Case{"clip.mp4", "video/mp4"},
                        Case{"notes", "application/octet-stream"}, Case{".hidden", "application/octet-stream"},
                        Case{"a.zzzunknown", "application/octet-stream"}}) {
    SCOPED_TRACE(c.name);
    fake.clear_log();
    const std::string content = std::string("bytes of ") + c.name;
    auto token = upload(write(c.name, content));
    ASSERT_TRUE(token.has_value()) << token.error().text();
    const auto log = fake.requests("POST", "/v1/uploads");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/uploads");
    EXPECT_EQ(log[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(log[0].header("X-Goog-Upload-Content-Type"), c.type);
    EXPECT_EQ(log[0].header("X-Goog-Upload-Protocol"), "raw");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(log[0].body, content);
    // The fake keeps each upload under the token it returned, so the stored bytes can be compared.
    EXPECT_EQ(fake.photos().uploads.at(*token).content, content);
    sent += content.size();
    // The counter is cumulative: the first case adds 21 bytes ("bytes of " plus the 12-character
    // name), and each later case adds its own length.
    EXPECT_EQ(counter.load(), sent);
  }
}

// Two 503s and then a 401 cost four attempts; each resends the full 300000 bytes, and the fourth
// carries a refreshed token, tok-2.
TEST_F(PhotosMediaTest, EveryAttemptStreamsTheSameBytesAgain) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 23);
  const auto path = write("big.png", content);
  fake.fail("POST", "/v1/uploads", Fault::reply(503), 2);
  fake.fail("POST", "/v1/uploads", Fault::reply(401));
  auto token = upload(path);
  ASSERT_TRUE(token.has_value()) << token.error().text();
  const auto log = fake.requests("POST", "/v1/uploads");
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) {
    EXPECT_EQ(r.body.size(), content.size());
    EXPECT_TRUE(r.body == content);
    EXPECT_EQ(r.header("X-Goog-Upload-Content-Type"), "image/png");
  }
  EXPECT_EQ(log[3].header("Authorization"), "Bearer tok-2");
  // The counter ends at one file's size, not four, so failed attempts leave it unchanged.
  EXPECT_EQ(counter.load(), content.size());
  // Only the 503s wait, 1 s and then 2 s; the retry after the 401 has no sleep.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{std::chrono::seconds(1), std::chrono::seconds(2)}));
}

TEST_F(PhotosMediaTest, EveryReplyThatIsNotASuccessIsFinal) {
  const auto path = write("a.jpg", "abc");
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string text;
    std::size_t requests;
  };
  // An empty 200, a second 401, a 400, and a 503 still failing after six attempts are each fatal,
  // after the request counts shown.
  const std::vector<Case> cases = {
      {"empty 200", {Fault::reply(200, "")}, "Google báo lỗi 200", 1},
      {"second 401", {Fault::reply(401), Fault::reply(401)}, "Google báo lỗi 401: Invalid Credentials", 2},
      {"400", {Fault::reply(400, "no bytes")}, "Google báo lỗi 400", 1},
      {"503 six times", std::vector<Fault>(6, Fault::reply(503)), "Google báo lỗi 503: Backend Error", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_log();
    for (const Fault& f : c.faults) fake.fail("POST", "/v1/uploads", f);
    auto token = upload(path);
    ASSERT_FALSE(token.has_value());
    EXPECT_TRUE(token.error().is_fatal());
    EXPECT_EQ(token.error().text(), c.text);
    EXPECT_EQ(fake.log().size(), c.requests);
  }
  // The counter stays 0 because no case ever succeeds.
  EXPECT_EQ(counter.load(), 0u);
  // All the sleeps come from the 503 case: five waits doubling from 1 s to 16 s between its six
  // attempts.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                         std::chrono::seconds(4), std::chrono::seconds(8),
                                                         std::chrono::seconds(16)}));

  // The same second 401 on a JSON call is a plain error.
  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(401), 2);
  // On the JSON batch call, the same second 401 is a plain error rather than a fatal one.
  auto batch = batch_create_items(client, std::nullopt, {{"t", "a.jpg"}}, CancelToken());
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().kind(), ErrorKind::plain);
}

// A missing path or a directory fails with the OS error text, is not fatal, and sends nothing.
TEST_F(PhotosMediaTest, AFileThatCannotBeReadSendsNothing) {
  std::filesystem::create_directory(dir.path() / "folder.jpg");
  struct Case {
    std::filesystem::path path;
    const char* text;
  };
  for (const Case& c : {Case{dir.path() / "gone.jpg", "No such file or directory (os error 2)"},
                        Case{dir.path() / "folder.jpg", "Is a directory (os error 21)"}}) {
    SCOPED_TRACE(c.path);
    auto token = upload(c.path);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().text(), c.text);
    EXPECT_FALSE(token.error().is_fatal());
  }
  EXPECT_TRUE(fake.log().empty());

  // An empty file goes out with an empty body; the fake refuses it.
  auto empty = upload(write("empty.jpg", ""));
  // An empty file still goes out, with Content-Length 0, and the fake's refusal is the error.
  ASSERT_FALSE(empty.has_value());
  ASSERT_EQ(fake.log().size(), 1u);
  EXPECT_EQ(fake.log()[0].body, "");
  EXPECT_EQ(fake.log()[0].header("Content-Length"), "0");
}

// An album given as a string is sent as albumId, even when empty; nullopt leaves the key out. Keys
// are sorted and the file name is sent as raw UTF-8.
TEST_F(PhotosMediaTest, TheBatchBodyIsCompactWithSortedKeys) {
  fake.edit_photos([](PhotosLibrary& p) { p.albums.push_back({.id = "alb-1", .title = "Trip"}); });
  struct Case {
    std::optional<std::string> album;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"alb-1", R"({"albumId":"alb-1","newMediaItems":[{"simpleMediaItem":{"fileName":"Ảnh 1.jpg","uploadToken":"t1"}}]})"},
      {std::nullopt, R"({"newMediaItems":[{"simpleMediaItem":{"fileName":"Ảnh 1.jpg","uploadToken":"t1"}}]})"},
      {"", R"({"albumId":"","newMediaItems":[{"simpleMediaItem":{"fileName":"Ảnh 1.jpg","uploadToken":"t1"}}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake.clear_log();
    (void)batch_create_items(client, c.album, {{"t1", "Ảnh 1.jpg"}}, CancelToken());
    const auto log = fake.requests("POST", "/v1/mediaItems:batchCreate");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  }
  // Entries keep the caller's order.
  fake.clear_log();
  (void)batch_create_items(client, std::nullopt, {{"t2", "b"}, {"t1", "a"}, {"t3", "c"}}, CancelToken());
  // Entries keep the caller's order.
  EXPECT_EQ(fake.log().at(0).body,
            R"({"newMediaItems":[{"simpleMediaItem":{"fileName":"b","uploadToken":"t2"}},)"
            R"({"simpleMediaItem":{"fileName":"a","uploadToken":"t1"}},)"
            R"({"simpleMediaItem":{"fileName":"c","uploadToken":"t3"}}]})");
}

// The reply lists results in reverse order; uploadToken maps each back to its entry, and a status
// with a code marks a refusal whose message is kept.
TEST_F(PhotosMediaTest, AcceptedResultsAreCountedAndMatchedToTheirEntries) {
  std::vector<NewMediaItem> items;
  for (int i = 0; i < 50; ++i) items.push_back({fmt::format("t{}", i), fmt::format("f{}.jpg", i)});
  // 48 created, 2 refused, in reverse order of the entries.
  Json results = Json::array();
  for (int i = 49; i >= 0; --i) {
    Json r = {{"uploadToken", fmt::format("t{}", i)}};
    if (i == 3 || i == 40) {
      r["status"] = {{"code", 3}, {"message", "Failed"}};
    } else {
      r["status"] = {{"message", "Success"}};
      r["mediaItem"] = {{"id", fmt::format("m{}", i)}};
    }
    results.push_back(r);
  }
  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(200, Json{{"newMediaItemResults", results}}.dump()));
  auto batch = batch_create_items(client, std::nullopt, items, CancelToken());
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->accepted, 48u);
  ASSERT_EQ(batch->entries.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const bool refused = i == 3 || i == 40;
    EXPECT_EQ(batch->entries[i].created, !refused);
    EXPECT_EQ(batch->entries[i].media_item_id, refused ? "" : fmt::format("m{}", i));
    // Successful entries keep an empty message even though their status says "Success".
    EXPECT_EQ(batch->entries[i].message, refused ? "Failed" : "");
  }
}

// Results match entries by uploadToken first, then by their own position. A mediaItem that is not
// an object counts as not created, and elements that are not objects are skipped.
TEST_F(PhotosMediaTest, OddBatchRepliesCountWhatTheyHold) {
  const std::vector<NewMediaItem> items = {{"t1", "a"}, {"t2", "b"}, {"t3", "c"}};
  struct Case {
    const char* reply;
    std::uint64_t accepted;
    std::vector<bool> created;
  };
  const std::vector<Case> cases = {
      {"{}", 0, {false, false, false}},
      {"", 0, {false, false, false}},
      {R"({"newMediaItemResults":{"mediaItem":{}}})", 0, {false, false, false}},
      // Fewer results than entries, without tokens: matched by position.
      {R"({"newMediaItemResults":[{"mediaItem":{"id":"m1"}},{"status":{}}]})", 1, {true, false, false}},
      // A token names its entry; the one without a token takes its own place.
      {R"({"newMediaItemResults":[{"uploadToken":"t3","mediaItem":{}},{"mediaItem":{"id":"x"}}]})", 2,
       {false, true, true}},
      // An unknown token falls back to its position.
      {R"({"newMediaItemResults":[{"uploadToken":"zz","mediaItem":{}}]})", 1, {true, false, false}},
      {R"({"newMediaItemResults":[{"mediaItem":"m"},{"mediaItem":null},7,[],{"mediaItem":{}}]})", 1,
       {false, false, false}},
      // More accepted results than entries never count beyond what was sent.
      {R"({"newMediaItemResults":[{"mediaItem":{}},{"mediaItem":{}},{"mediaItem":{}},{"mediaItem":{}},{"mediaItem":{}}]})",
       3, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each reply is scripted once, so every case gets its own.
    fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(200, c.reply));
    auto batch = batch_create_items(client, std::nullopt, items, CancelToken());
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->accepted, c.accepted);
    std::vector<bool> created;
    for (const auto& e : batch->entries) created.push_back(e.created);
    EXPECT_EQ(created, c.created);
  }
}

// Full flow: three real uploads, with the second token set to be refused, so only two items are
// created and added to the album.
TEST_F(PhotosMediaTest, UploadsBecomeMediaItemsInTheAlbum) {
  fake.edit_photos([](PhotosLibrary& p) { p.albums.push_back({.id = "alb-1", .title = "Trip"}); });
  std::vector<NewMediaItem> items;
  for (const char* name : {"a.jpg", "b.heic", "c.mov"}) {
    auto token = upload(write(name, name));
    ASSERT_TRUE(token.has_value());
    items.push_back({*token, name});
  }
  fake.edit_photos([&](PhotosLibrary& p) { p.refuse_tokens.insert(items[1].upload_token); });
  auto batch = batch_create_items(client, std::string("alb-1"), items, CancelToken());
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->accepted, 2u);
  EXPECT_TRUE(batch->entries[0].created);
  EXPECT_FALSE(batch->entries[1].created);
  EXPECT_EQ(batch->entries[1].message, "Failed: There was an error while trying to create this media item.");
  const PhotosLibrary p = fake.photos();
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[1].file_name, "c.mov");
  // The fake sets the type by extension, so c.mov becomes video/quicktime; batch_sizes shows all
  // three entries went in one request.
  EXPECT_EQ(p.items[1].mime_type, "video/quicktime");
  EXPECT_EQ(p.albums[0].item_ids, (std::vector<std::string>{p.items[0].id, p.items[1].id}));
  EXPECT_EQ(batch->entries[2].media_item_id, p.items[1].id);
  EXPECT_EQ(p.batch_sizes, std::vector<std::size_t>{3});

  // More than 50 entries is Google's refusal, final.
  std::vector<NewMediaItem> many(51, {"t", "x"});
  // The fake refuses 51 entries with 400, which the client treats as fatal.
  auto refused = batch_create_items(client, std::nullopt, many, CancelToken());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_fatal());
  EXPECT_EQ(refused.error().text(), "Google báo lỗi 400: Request must contain between 1 and 50 new media items.");
}

}  // namespace
}  // namespace brimvale
