// The Photos branch of a sync run against the fake Google server: selection
// by media key and numbering order, batches of 50 during and after the pool,
// keys kept per created entry, album precedence, what a cancelled run keeps,
// and the trimming of the sent list.
#include "core/sync/photos_sync.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using fakes::Fault;
using namespace std::chrono_literals;

class PhotosSync : public test::GoogleClientFixture {
 protected:
  PhotosSync() : jobs_(1, clock) {}

  // A local file of the run's listing; its time is what the listing says.
  void put(const std::string& rel, const std::string& content = "img", std::int64_t mtime = 1000) {
    local_.insert_or_assign(rel, LocalFile{dir_.write("local/" + rel, content), rel, content.size(), mtime});
  }
  void put_many(int n) {
    for (int i = 0; i < n; ++i) put(fmt::format("p{:03}.jpg", i), fmt::format("img{}", i));
  }

  // One run with the stored state; a save replaces it.
  Result<std::string> run(std::uint64_t threads = 4, DestPhotos dest = {"acc1", "", ""}) {
    task = new_task(jobs_, "sync", "t", "d", threads, false);
    return run_photos_sync({client, task, std::move(dest), &local_, stored, [this](const State& s) -> Result<void> {
                              if (save_error) return fail(*save_error);
                              stored = s;
                              ++saves;
                              return {};
                            }});
  }

  std::vector<std::string> item_names() const {
    std::vector<std::string> out;
    for (const auto& i : fake.photos().items) out.push_back(i.file_name);
    return out;
  }
  std::string key_of(const std::string& rel) const { return media_key(local_.at(rel)); }

  TaskList jobs_;
  test::TempDir dir_;
  LocalListing local_;
  std::shared_ptr<Task> task;
  State stored;
  int saves = 0;
  std::optional<std::string> save_error;
};

// A time before 1970 keeps the 0 the keys already sent hold for it, so those
// photos are not sent a second time.
TEST(MediaKey, RelSizeAndTimeWithZeroBefore1970) {
  EXPECT_EQ(media_key({"/x/2024/trip/IMG_1.jpg", "2024/trip/IMG_1.jpg", 2048, 1000}), "2024/trip/IMG_1.jpg|2048|1000");
  EXPECT_EQ(media_key({"/x/a.jpg", "a.jpg", 0, -5}), "a.jpg|0|0");
}

TEST_F(PhotosSync, NewMediaGoInEntryOrderAndASecondRunFindsNothingNew) {
  for (const char* rel : {"x/10.jpg", "x/2.jpg", "1.jpg", "2024/trip/IMG_1.CR2", "notes.txt", "README"}) put(rel);
  auto r = run();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Đã đưa 4 ảnh / video lên Google Photos");
  EXPECT_EQ(item_names(), (std::vector<std::string>{"1.jpg", "IMG_1.CR2", "2.jpg", "10.jpg"}));
  EXPECT_EQ(stored.sent, (std::vector<std::string>{"1.jpg|3|1000", "2024/trip/IMG_1.CR2|3|1000", "x/2.jpg|3|1000",
                                                   "x/10.jpg|3|1000"}));
  EXPECT_EQ(task->total.load(), 12u);
  EXPECT_EQ(task->files.load(), 4u);
  EXPECT_EQ(task->done.load(), 12u);
  EXPECT_EQ(task->ok.load(), 4u);
  EXPECT_EQ(task_stage(*task), "Đang đưa 4 ảnh / video mới lên Google Photos…");
  EXPECT_EQ(saves, 1);

  // Nothing new: no request and no write.
  fake.clear_log();
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đồng bộ, không có ảnh / video mới.");
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(saves, 1);

  // A changed time makes a new key; the old one stays.
  put("1.jpg", "img", 2000);
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 1 ảnh / video lên Google Photos");
  EXPECT_EQ(stored.sent.size(), 5u);
  EXPECT_EQ(stored.sent.front(), "1.jpg|3|1000");
  EXPECT_EQ(stored.sent.back(), "1.jpg|3|2000");
}

TEST_F(PhotosSync, AFolderWithoutMediaWritesNothingEvenOnTheFirstRun) {
  put("a.txt");
  auto r = run(1, {"acc1", "", "Album"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đồng bộ, không có ảnh / video mới.");
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(fake.log().empty());  // no album either
}

TEST_F(PhotosSync, AHundredAndTwentyFilesGoInBatchesOfFiftyFiftyAndTwenty) {
  for (std::uint64_t threads : {1u, 8u}) {
    fake.edit_photos([](fakes::PhotosLibrary& p) { p = {}; });
    stored = {};
    local_.clear();
    put_many(120);
    auto r = run(threads);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Đã đưa 120 ảnh / video lên Google Photos");
    const auto lib = fake.photos();
    EXPECT_EQ(lib.batch_sizes, (std::vector<std::size_t>{50, 50, 20})) << threads;
    ASSERT_EQ(lib.items.size(), 120u);
    ASSERT_EQ(stored.sent.size(), 120u);
    for (int i = 0; i < 120; ++i) {
      EXPECT_EQ(lib.items[i].file_name, fmt::format("p{:03}.jpg", i));
      EXPECT_EQ(stored.sent[i], key_of(fmt::format("p{:03}.jpg", i)));
    }
  }
}

// Google creating 30 of a batch of 50: the 30 keys are kept, so the next run
// sends only the 20 it refused.
TEST_F(PhotosSync, APartlyAcceptedBatchIsNotCreatedAgain) {
  put_many(50);
  fake.edit_photos([](fakes::PhotosLibrary& p) { p.next_batch_accepts = 30; });
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 30 ảnh / video lên Google Photos");
  EXPECT_EQ(task->ok.load(), 30u);
  EXPECT_EQ(task->err.load(), 0u);
  ASSERT_EQ(stored.sent.size(), 30u);
  EXPECT_EQ(stored.sent.back(), key_of("p029.jpg"));

  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 20 ảnh / video lên Google Photos");
  const auto lib = fake.photos();
  EXPECT_EQ(lib.batch_sizes, (std::vector<std::size_t>{50, 20}));
  ASSERT_EQ(lib.items.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lib.items[i].file_name, fmt::format("p{:03}.jpg", i));
  EXPECT_EQ(stored.sent.size(), 50u);
  EXPECT_EQ(*run(), "Đã đồng bộ, không có ảnh / video mới.");
}

// Index 30 cannot be read: no run is complete from the front, so everything
// waits for the end and goes in slices by position: 0–29 with 31–50, 51–100,
// 101–119.
TEST_F(PhotosSync, LeftoversAreGroupedByPositionAndAFailedBatchIsOneErrorLine) {
  put_many(120);
  std::filesystem::remove(local_.at("p030.jpg").path);
  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault{}, 1);
  fake.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(403));
  auto r = run(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 69 ảnh / video lên Google Photos");
  const auto lib = fake.photos();
  EXPECT_EQ(lib.batch_sizes, (std::vector<std::size_t>{50, 19}));  // the second refused before the route
  ASSERT_EQ(lib.items.size(), 69u);
  EXPECT_EQ(fake.requests("POST", "/v1/mediaItems:batchCreate").size(), 3u);
  EXPECT_EQ(lib.items[29].file_name, "p029.jpg");
  EXPECT_EQ(lib.items[30].file_name, "p031.jpg");
  EXPECT_EQ(lib.items[49].file_name, "p050.jpg");
  EXPECT_EQ(lib.items[50].file_name, "p101.jpg");
  EXPECT_EQ(task->ok.load(), 69u);
  EXPECT_EQ(task->err.load(), 2u);  // the unreadable file, the refused batch
  const auto fails = task_fails(*task);
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_TRUE(fails[0].starts_with("p030.jpg: ")) << fails[0];
  EXPECT_TRUE(fails[1].starts_with("Thêm ảnh vào Google Photos: ")) << fails[1];
  EXPECT_EQ(stored.sent.size(), 69u);
  EXPECT_EQ(std::count(stored.sent.begin(), stored.sent.end(), key_of("p051.jpg")), 0);
  EXPECT_EQ(std::count(stored.sent.begin(), stored.sent.end(), key_of("p101.jpg")), 1);
}

// A file that cannot be read is tried four times (waits of 1, 3 and 9 s on
// the task's clock); a reply Google refuses (an empty upload) ends at once.
TEST_F(PhotosSync, UploadFailuresFollowTheRetryRule) {
  put("empty.jpg", "");
  put("gone.jpg");
  put("ok.jpg");
  std::filesystem::remove(local_.at("gone.jpg").path);
  auto r = run(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 1 ảnh / video lên Google Photos");
  const auto fails = task_fails(*task);
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_TRUE(fails[0].starts_with("empty.jpg: ")) << fails[0];
  EXPECT_TRUE(fails[1].starts_with("gone.jpg: ")) << fails[1];
  EXPECT_EQ(task->retries.load(), 3u);
  std::size_t retry_lines = 0;
  for (const auto& l : task_log(*task)) retry_lines += l.find("Thử lại gone.jpg (") != std::string::npos;
  EXPECT_EQ(retry_lines, 3u);
  std::vector<Clock::Duration> waits;  // the pool's own short waits left out
  for (Clock::Duration d : clock.sleeps()) {
    if (d >= 1s) waits.push_back(d);
  }
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{1s, 3s, 9s}));
  EXPECT_EQ(stored.sent, std::vector<std::string>{key_of("ok.jpg")});
}

TEST_F(PhotosSync, AlbumPrecedence) {
  fake.edit_photos([](fakes::PhotosLibrary& p) {
    p.albums.push_back({.id = "alb-dest", .title = "Chọn"});
    p.albums.push_back({.id = "alb-kept", .title = "Cũ"});
  });
  struct Case {
    std::string album, title, stored_album;
    std::string want_album;  // of the media item; "new" = an album made for the title
  };
  for (const Case& c : std::vector<Case>{{"alb-dest", "T", "alb-kept", "alb-dest"},
                                         {"", " \t ", "alb-kept", ""},
                                         {"", "Tên khác", "alb-kept", "alb-kept"},
                                         {"", " Chuyến đi ", "", "new"}}) {
    stored = {};
    stored.album = c.stored_album;
    saves = 0;
    local_.clear();
    put(fmt::format("{}.jpg", c.title.size()));
    const std::size_t albums = fake.photos().albums.size();
    auto r = run(1, {"acc1", c.album, c.title});
    ASSERT_TRUE(r) << r.error().text();
    const auto lib = fake.photos();
    if (c.want_album == "new") {
      ASSERT_EQ(lib.albums.size(), albums + 1);
      EXPECT_EQ(lib.albums.back().title, "Chuyến đi");
      EXPECT_EQ(lib.items.back().album_id, lib.albums.back().id);
      EXPECT_EQ(stored.album, lib.albums.back().id);
      EXPECT_EQ(saves, 2);  // the album at once, then the end
    } else {
      EXPECT_EQ(lib.albums.size(), albums) << c.title;
      EXPECT_EQ(lib.items.back().album_id, c.want_album) << c.title;
      EXPECT_EQ(stored.album, c.stored_album);
      EXPECT_EQ(saves, 1);
    }
  }

  // A failed creation fails the run before anything is sent or written.
  stored = {};
  saves = 0;
  fake.clear_log();
  fake.fail("POST", "/v1/albums", Fault::reply(403));
  auto r = run(1, {"acc1", "", "X"});
  EXPECT_FALSE(r);
  EXPECT_TRUE(fake.requests("POST", "/v1/uploads").empty());
  EXPECT_EQ(saves, 0);

  // The album cannot be stored: nothing is sent into it.
  fake.clear_log();
  save_error = "Không ghi được trạng thái";
  r = run(1, {"acc1", "", "Y"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không ghi được trạng thái");
  EXPECT_TRUE(fake.requests("POST", "/v1/uploads").empty());
}

// Cancelled while the 51st file uploads: the first batch's keys and the new
// album stay, so the next run sends only the last file, into that album.
TEST_F(PhotosSync, ACancelledRunKeepsWhatItSentAndItsAlbum) {
  put_many(51);
  fake.fail("POST", "/v1/uploads", Fault{}, 50);
  fake.fail("POST", "/v1/uploads", Fault::slow(120s));
  std::thread canceller([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while ((fake.requests("POST", "/v1/uploads").size() < 51 || fake.photos().batch_sizes.empty()) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    // The run's task is made before its first request.
    jobs_.tasks().back()->cancel.cancel();
  });
  auto r = run(1, {"acc1", "", "Chuyến đi"});
  canceller.join();
  fake.end_delays();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_TRUE(task_fails(*task).empty());
  EXPECT_EQ(fake.photos().batch_sizes, (std::vector<std::size_t>{50}));
  ASSERT_EQ(stored.sent.size(), 50u);
  const std::string album = fake.photos().albums.back().id;
  EXPECT_EQ(stored.album, album);

  auto again = run(1, {"acc1", "", "Chuyến đi"});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, "Đã đưa 1 ảnh / video lên Google Photos");
  const auto lib = fake.photos();
  EXPECT_EQ(lib.albums.size(), 1u);
  ASSERT_EQ(lib.items.size(), 51u);
  EXPECT_EQ(lib.items.back().file_name, "p050.jpg");
  EXPECT_EQ(lib.items.back().album_id, album);
  EXPECT_EQ(stored.sent.size(), 51u);
}

TEST(TrimSent, StaleAndRepeatedKeysGoFirstPresentOnesNever) {
  struct Case {
    std::vector<std::string> sent;
    std::unordered_set<std::string> live;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {{"a", "b", "c"}, {}, {"a", "b", "c"}},                      // within the cap
           {{"a", "b", "c", "d", "e"}, {}, {"c", "d", "e"}},            // the oldest go
           {{"a", "b", "c", "d", "e"}, {"a", "b"}, {"a", "b", "e"}},    // present ones stay
           {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
           {{"b", "a", "b", "c", "d"}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},  // the older repeat
       }) {
    std::vector<std::string> sent = c.sent;
    trim_sent(sent, c.live, 3);
    EXPECT_EQ(sent, c.want) << ::testing::PrintToString(c.sent);
  }
}

// 201,000 keys after a run: the 1,000 oldest keys of files that are gone are
// dropped, while the file sent first, still present, keeps its key.
TEST_F(PhotosSync, TheSentListIsTrimmedWithoutDroppingPresentFiles) {
  put("first.jpg");
  put("new.jpg");
  stored.sent.push_back(key_of("first.jpg"));
  for (int i = 0; i < 200998; ++i) stored.sent.push_back(fmt::format("gone/{}.jpg|1|1", i));
  auto r = run(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đưa 1 ảnh / video lên Google Photos");
  ASSERT_EQ(stored.sent.size(), kSentKeys);
  EXPECT_EQ(stored.sent[0], key_of("first.jpg"));
  EXPECT_EQ(stored.sent[1], "gone/1000.jpg|1|1");
  EXPECT_EQ(stored.sent.back(), key_of("new.jpg"));
}

}  // namespace
}  // namespace brimvale
