// The upload's Photos branch against the fake Google server: the media split,
// album precedence, the numbering order, batches of 50 in number order during
// and after the pool, partial and failed batches, and cancellation. The run
// table on its own first.
#include <gtest/gtest.h>

#include <thread>

#include "core/jobs/run_table.hpp"
#include "core/jobs/upload_photos.hpp"
#include "tests/core/jobs/upload_fixture.hpp"

namespace brimvale {
namespace {

using fakes::Fault;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A run of 50 goes out only when every index from next() onward is filled. So 50..99, complete
// first, waits until 49 closes 0..49, and then both go in order. Putting the same index twice
// keeps the last value. take_all returns what is held in index order despite the gap at 101,
// empties the table, and leaves next() unchanged.
TEST(RunTable, RunsOfFiftyGoOutInOrderOnlyWhenCompleteFromTheFront) {
  RunTable<int> table;
  std::vector<std::vector<int>> sent;
  auto send = [&](std::vector<int> run) { sent.push_back(std::move(run)); };
  for (int i = 50; i < 100; ++i) table.put(i, i, send);  // a complete run, but not at the front
  for (int i = 0; i < 49; ++i) table.put(i, i, send);
  EXPECT_TRUE(sent.empty());
  table.put(49, 49, send);  // completes 0..49, and with it 50..99
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].front(), 0);
  EXPECT_EQ(sent[0].back(), 49);
  EXPECT_EQ(sent[1].front(), 50);
  EXPECT_EQ(sent[1].back(), 99);
  EXPECT_EQ(table.next(), 100u);
  table.put(100, 1, send);
  table.put(100, 2, send);  // replaced
  table.put(102, 3, send);
  EXPECT_EQ(table.take_all(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(table.take_all().empty());
  EXPECT_EQ(table.next(), 100u);

  std::vector<std::size_t> slices;
  // 120 splits as 50+50+20. An empty vector makes no call at all.
  for_each_slice(std::vector<int>(120), 50, [&](std::vector<int> s) { slices.push_back(s.size()); });
  EXPECT_EQ(slices, (std::vector<std::size_t>{50, 50, 20}));
  for_each_slice(std::vector<int>(), 50, [&](std::vector<int>) { ADD_FAILURE(); });
}

// Decided by the last extension, ignoring case and including camera raw types. ".jpg" alone, a
// trailing dot and "f.jpg.txt" are not media.
TEST(IsMedia, ByTypeOrTheRawList) {
  for (const char* yes : {"a.jpg", "b.JPEG", "c.mp4", "d.MOV", "e.png", "f.CR2", "g.heic", "h.m2ts", "i.dng"}) {
    EXPECT_TRUE(is_media(yes)) << yes;
  }
  for (const char* no : {"a.txt", "b.pdf", "c", ".jpg", "d.", "e.zip", "f.jpg.txt"}) EXPECT_FALSE(is_media(no)) << no;
}

class PhotosUpload : public test::UploadFixture {
 protected:
  // Defaults to one thread, so upload order is serial unless a test asks for more.
  std::shared_ptr<Task> task(std::uint64_t threads = 1) { return UploadFixture::task(threads); }
  LocalFile local(const std::string& rel, const std::string& content = "img") {
    return UploadFixture::local(rel, content);
  }
  // Names p000 upward with distinct content, so the zero padding makes name order match index
  // order.
  std::vector<LocalFile> many(int n) {
    std::vector<LocalFile> out;
    for (int i = 0; i < n; ++i) out.push_back(local(fmt::format("p{:03}.jpg", i), fmt::format("img{}", i)));
    return out;
  }
  // Counts items into the task first, as the job does before any branch, so files and total cover
  // skipped items too.
  Result<void> send(const std::shared_ptr<Task>& t, std::vector<LocalFile> items, DestPhotos dest = {"acc1", "", ""}) {
    count_in(*t, items);
    return upload_photos_items(std::move(items), client, t, dest);
  }
  std::vector<std::string> item_names() {
    std::vector<std::string> out;
    for (const auto& i : fake.photos().items) out.push_back(i.file_name);
    return out;
  }
};

TEST_F(PhotosUpload, OnlyMediaGoInEntryOrderUnderTheirFileNames) {
  auto t = task(4);
  ASSERT_TRUE(send(t, {local("x/10.jpg"), local("notes.txt", "12345"), local("x/2.jpg"), local("1.jpg"),
                       local("2024/trip/IMG_1.CR2"), local("README")})
                  .has_value());
  EXPECT_EQ(item_names(), (std::vector<std::string>{"1.jpg", "IMG_1.CR2", "2.jpg", "10.jpg"}));
  EXPECT_EQ(t->skip.load(), 2u);
  EXPECT_EQ(log_lines(*t, "Bỏ qua 2 tệp không phải ảnh / video (Google Photos chỉ nhận ảnh, video)"), 1u);
  EXPECT_EQ(t->total.load(), 12u);  // the skipped bytes left out
  EXPECT_EQ(t->files.load(), 6u);
  EXPECT_EQ(t->done.load(), 12u);
  EXPECT_EQ(t->ok.load(), 4u);
  EXPECT_EQ(task_stage(*t), "Đang tải 4 ảnh / video lên Google Photos…");
  EXPECT_EQ(fake.photos().batch_sizes, (std::vector<std::size_t>{4}));
}

// The skip is counted and logged before the error, and no POST of any kind is made.
TEST_F(PhotosUpload, NoMediaAtAllFailsAfterCountingTheSkip) {
  auto t = task();
  auto r = send(t, {local("a.txt"), local("b.pdf")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Không có ảnh hoặc video nào để tải lên Google Photos.");
  EXPECT_EQ(t->skip.load(), 2u);
  EXPECT_EQ(t->total.load(), 0u);
  EXPECT_EQ(log_lines(*t, "Bỏ qua 2 tệp"), 1u);
  EXPECT_TRUE(fake.requests("POST", "*").empty());
}

// A whitespace-only title with no album means no album. An album id alone is used as is. A title
// creates a new album even when an id is given, trimmed and cut to 500 characters, while the log
// line quotes the title as passed. Items are cleared each round so items[0] is this round's
// upload.
TEST_F(PhotosUpload, AlbumPrecedence) {
  fake.edit_photos([](fakes::PhotosLibrary& p) { p.albums.push_back({.id = "alb-old", .title = "Cũ"}); });
  struct Case {
    std::string album, title;
    std::string want_album;  // of the media item; "new" = the album made for the title
    std::string want_title;  // of the new album
  };
  const std::string long_title = std::string(600, 'a');
  for (const Case& c : std::vector<Case>{{"", "   ", "", ""},
                                         {"alb-old", "", "alb-old", ""},
                                         {"alb-old", " Chuyến đi ", "new", "Chuyến đi"},
                                         {"", long_title, "new", std::string(500, 'a')}}) {
    fake.edit_photos([](fakes::PhotosLibrary& p) { p.items.clear(); });
    auto t = task();
    ASSERT_TRUE(send(t, {local("a.jpg")}, DestPhotos{"acc1", c.album, c.title}).has_value()) << c.title;
    const auto lib = fake.photos();
    ASSERT_EQ(lib.items.size(), 1u);
    if (c.want_album == "new") {
      EXPECT_EQ(lib.albums.back().title, c.want_title);
      EXPECT_EQ(lib.items[0].album_id, lib.albums.back().id);
      EXPECT_EQ(log_lines(*t, fmt::format("Đang tạo album “{}”…", c.title)), 1u);
    } else {
      EXPECT_EQ(lib.items[0].album_id, c.want_album) << c.title;
      EXPECT_EQ(log_lines(*t, "Đang tạo album"), 0u);
    }
  }
  // A failed album creation is the job's error; nothing is uploaded.
  fake.clear_log();
  fake.fail("POST", "/v1/albums", Fault::reply(403));
  auto t = task();
  EXPECT_FALSE(send(t, {local("a.jpg")}, DestPhotos{"acc1", "", "X"}).has_value());
  EXPECT_TRUE(fake.requests("POST", "/v1/uploads").empty());
}

// Both with one thread and with eight finishing out of order, batches are 50, 50, 20 and the items
// land in p000..p119 order.
TEST_F(PhotosUpload, AHundredAndTwentyFilesGoInBatchesOfFiftyFiftyAndTwentyInOrder) {
  for (std::uint64_t threads : {1u, 8u}) {
    fake.edit_photos([](fakes::PhotosLibrary& p) { p = {}; });
    auto t = task(threads);
    ASSERT_TRUE(send(t, many(120)).has_value());
    const auto lib = fake.photos();
    EXPECT_EQ(lib.batch_sizes, (std::vector<std::size_t>{50, 50, 20})) << threads;
    ASSERT_EQ(lib.items.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(lib.items[i].file_name, fmt::format("p{:03}.jpg", i));
    EXPECT_EQ(t->ok.load(), 120u);
  }
}

// With p030 gone after three retries, 0..49 never completes, so every batch is held until the pool
// ends. What remains is then sent as 50, 50 and 19.
TEST_F(PhotosUpload, AFileThatFailsForGoodHoldsEveryBatchUntilTheEnd) {
  auto items = many(120);
  std::filesystem::remove(items[30].path);
  auto t = task(1);
  ASSERT_TRUE(send(t, items).has_value());
  EXPECT_EQ(fake.photos().batch_sizes, (std::vector<std::size_t>{50, 50, 19}));
  EXPECT_EQ(t->ok.load(), 119u);
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(log_lines(*t, "Thử lại p030.jpg"), 3u);
}

// A 200 reply with 3 per-item statuses counts 47 ok and 3 errors under one summary line and adds
// no failure lines. A 403 fails the whole batch: each of the 50 counts as an error once, and one
// failure line names the count.
TEST_F(PhotosUpload, PartialAndFailedBatchesAreCounted) {
  Json results = Json::array();
  for (int i = 0; i < 50; ++i) {
    results.push_back(i < 47 ? Json{{"mediaItem", {{"id", fmt::format("m{}", i)}}}}
                             : Json{{"status", {{"message", "Failed: There was an error while trying to create this media item."}}}});
  }
  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(200, Json{{"newMediaItemResults", results}}.dump()));
  auto t = task();
  ASSERT_TRUE(send(t, many(50)).has_value());
  EXPECT_EQ(t->ok.load(), 47u);
  EXPECT_EQ(t->err.load(), 3u);
  EXPECT_EQ(log_lines(*t, "Google Photos không nhận 3 tệp (định dạng không hỗ trợ?)"), 1u);
  EXPECT_TRUE(task_fails(*t).empty());

  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(403));
  auto failed = task();
  ASSERT_TRUE(send(failed, many(50)).has_value());
  EXPECT_EQ(failed->ok.load(), 0u);
  EXPECT_EQ(failed->err.load(), 50u);  // each photo once, the error line among them
  ASSERT_EQ(task_fails(*failed).size(), 1u);
  EXPECT_TRUE(task_fails(*failed)[0].starts_with("Thêm 50 ảnh vào thư viện: ")) << task_fails(*failed)[0];
}

// The fake refuses the empty file. That counts one error with one failure line, without retries.
// done is 3: the empty file adds 0 and ok.jpg adds 3.
TEST_F(PhotosUpload, RefusedUploadsAreOneErrorLineWithoutRetry) {
  auto t = task();
  ASSERT_TRUE(send(t, {local("empty.jpg", ""), local("ok.jpg")}).has_value());
  EXPECT_EQ(t->ok.load(), 1u);
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(log_lines(*t, "Thử lại"), 0u);
  ASSERT_EQ(task_fails(*t).size(), 1u);
  EXPECT_TRUE(task_fails(*t)[0].starts_with("empty.jpg: ")) << task_fails(*t)[0];
  EXPECT_EQ(t->done.load(), 3u);
}

// The first upload passes and the second stalls. Once the second request is seen, the cancel is
// set. The send returns the cancel text with no batch made, so even the uploaded file counts
// nothing. end_delays releases the stalled reply so the fake can shut down.
TEST_F(PhotosUpload, NoBatchAfterACancel) {
  fake.fail("POST", "/v1/uploads", Fault{}, 1);  // the first goes through
  fake.fail("POST", "/v1/uploads", Fault::slow(120s));
  auto t = task(1);
  // Gives up after 60 seconds and cancels anyway, so the test cannot hang on a missed request.
  std::thread canceller([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (fake.requests("POST", "/v1/uploads").size() < 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    t->cancel.cancel();
  });
  auto r = send(t, many(3));
  canceller.join();
  fake.end_delays();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_TRUE(fake.photos().batch_sizes.empty());
  EXPECT_TRUE(task_fails(*t).empty());
  EXPECT_EQ(t->ok.load(), 0u);
}

}  // namespace
}  // namespace brimvale
