// NAS sync runs through the engine: the three modes over several runs, the
// trash, the state file, and the guards that keep a run from losing files.
#include "core/sync/run_sync.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/state.hpp"
#include "core/task/job_context.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

void set_time(const fs::path& p, std::int64_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Every regular file below `root` (the trash included) -> its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).string();
    // The run's stamp is the minute it ran: show it as "S".
    if (rel.starts_with(".brimvale_thung_rac/")) {
      const std::size_t slash = rel.find('/', 20);
      rel = ".brimvale_thung_rac/S" + rel.substr(slash);
    }
    std::ifstream in(it->path(), std::ios::binary);
    out[rel] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

class SyncNas : public ::testing::Test {
 protected:
  SyncNas() {
    clock.set_auto_advance(true);
    fs::create_directories(local);
    fs::create_directories(nas);
    pair.id = "p1";
    pair.name = "n";
    pair.local = local.string();
    pair.dest = DestNas{nas.string()};
    pair.mode = "two";
  }

  fs::path put(const fs::path& root, const std::string& rel, const std::string& content, std::int64_t t = 1000) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    set_time(p, t);
    return p;
  }

  Result<std::string> run() {
    jobs = std::make_unique<TaskList>(1, clock);
    task = new_task(*jobs, "sync", "t", "d", 4, false);
    auto ctx = std::make_shared<JobContext>();
    SyncRunInput in{ctx, task, pair, state_dir, [this] { return unchanged; }};
    return run_sync(in);
  }
  // What the workers of one run share, for a worker run alone, on a fresh
  // task: the NAS side opened, listed and settled as a run does.
  std::shared_ptr<SyncCtx> worker_ctx() {
    jobs = std::make_unique<TaskList>(1, clock);
    task = new_task(*jobs, "sync", "t", "d", 4, false);
    auto ctx = std::make_shared<SyncCtx>();
    ctx->local_root = local;
    ctx->task = task;
    ctx->stamp = "s";
    ctx->local_id = *root_id(local);
    ctx->hold_local();
    auto side = nas_side(nas.string());
    EXPECT_TRUE(side);
    ctx->side = std::move(*side);
    Holes holes;
    EXPECT_TRUE(ctx->side->open(*task, ""));
    auto listing = ctx->side->list(*task, holes);
    EXPECT_TRUE(listing);
    EXPECT_TRUE(ctx->side->settle(*task, *listing, PathSet(), holes));
    return ctx;
  }
  std::string state_text() const { return tmp.read("state/p1.json"); }
  State state() const { return state_from_text(state_text()); }
  std::vector<std::string> both() const {
    auto b = state().both;
    std::sort(b.begin(), b.end());
    return b;
  }

  test::TempDir tmp;
  FakeClock clock;
  fs::path local = tmp.path() / "local";
  fs::path nas = tmp.path() / "nas";
  fs::path state_dir = tmp.path() / "state";
  Pair pair;
  bool unchanged = true;
  std::unique_ptr<TaskList> jobs;
  std::shared_ptr<Task> task;
};

TEST_F(SyncNas, TwoWayOverSeveralRuns) {
  put(local, "a.txt", "A");
  put(local, "d/b.txt", "BB");
  put(nas, "c.txt", "CCC");
  pair.del = true;

  auto r1 = run();
  ASSERT_TRUE(r1) << r1.error().text();
  EXPECT_EQ(*r1, "Đồng bộ xong: 2 lên · 1 về · 0 xoá (6 B)");
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"a.txt", "A"}, {"c.txt", "CCC"}, {"d/b.txt", "BB"}}));
  EXPECT_EQ(tree(local), tree(nas));
  EXPECT_EQ(fs::last_write_time(local / "c.txt"), fs::last_write_time(nas / "c.txt"));
  EXPECT_EQ(both(), (std::vector<std::string>{"a.txt", "c.txt", "d/b.txt"}));
  EXPECT_EQ(task->ok.load(), 3u);
  EXPECT_EQ(task_stage(*task), "Đồng bộ: 2 lên · 1 về · 0 xoá (6 B)");

  // Nothing changed: nothing planned, the state written again unchanged.
  const std::string before = state_text();
  auto r2 = run();
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, "Đã đồng bộ (3 tệp giống nhau).");
  EXPECT_EQ(task->files.load(), 0u);
  EXPECT_EQ(both(), (std::vector<std::string>{"a.txt", "c.txt", "d/b.txt"}));

  // A deleted here, c changed there (newer), a new file on each side.
  fs::remove(local / "a.txt");
  put(nas, "c.txt", "CCCC", 5000);
  put(local, "new-here.txt", "h");
  put(nas, "new-there.txt", "t");
  auto r3 = run();
  ASSERT_TRUE(r3) << r3.error().text();
  EXPECT_EQ(*r3, "Đồng bộ xong: 1 lên · 2 về · 1 xoá (6 B)");
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"c.txt", "CCCC"},
                                                             {"d/b.txt", "BB"},
                                                             {"new-here.txt", "h"},
                                                             {"new-there.txt", "t"},
                                                             {".brimvale_thung_rac/S/c.txt", "CCC"}}));
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"c.txt", "CCCC"},
                                                           {"d/b.txt", "BB"},
                                                           {"new-here.txt", "h"},
                                                           {"new-there.txt", "t"},
                                                           {".brimvale_thung_rac/S/a.txt", "A"}}));
  EXPECT_EQ(both(), (std::vector<std::string>{"c.txt", "d/b.txt", "new-here.txt", "new-there.txt"}));
  auto r4 = run();
  ASSERT_TRUE(r4);
  EXPECT_EQ(*r4, "Đã đồng bộ (4 tệp giống nhau).");
}

TEST_F(SyncNas, MirrorsUpAndDownWithDeletionsIntoTheTrash) {
  pair.del = true;
  pair.mode = "up";
  put(local, "keep.txt", "k");
  put(nas, "extra.txt", "e");
  put(nas, "keep.txt", "old", 10);
  auto up = run();
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(*up, "Đồng bộ xong: 1 lên · 0 về · 1 xoá (1 B)");
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"keep.txt", "k"},
                                                           {".brimvale_thung_rac/S/extra.txt", "e"},
                                                           {".brimvale_thung_rac/S/keep.txt", "old"}}));

  pair.mode = "down";
  put(local, "mine.txt", "m");
  put(nas, "theirs.txt", "t");
  auto down = run();
  ASSERT_TRUE(down) << down.error().text();
  EXPECT_EQ(*down, "Đồng bộ xong: 0 lên · 1 về · 1 xoá (1 B)");
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"keep.txt", "k"},
                                                             {"theirs.txt", "t"},
                                                             {".brimvale_thung_rac/S/mine.txt", "m"}}));
  // The trashed files are never seen again.
  auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "Đã đồng bộ (2 tệp giống nhau).");
}

TEST_F(SyncNas, UpWithAMissingLocalFolderFailsAndLeavesTheStateAlone) {
  put(state_dir, "p1.json", R"({"both":["x"],"sent":[],"album":""})");
  fs::remove_all(local);
  pair.mode = "up";
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không mở được thư mục trên máy: " + local.string());
  EXPECT_EQ(state_text(), R"({"both":["x"],"sent":[],"album":""})");
  EXPECT_FALSE(fs::exists(local));
}

// The NAS is a mount that went away: its empty mount-point folder is left.
// A state file without the file systems on record (written before they were
// kept) has only the emptiness to go by.
TEST_F(SyncNas, AnEmptyNasFolderWithNoFileSystemOnRecordFailsWhileBothIsNotEmpty) {
  pair.del = true;
  put(local, "a.txt", "A");
  const std::string stored = R"({"both":["a.txt"],"sent":[],"album":""})";
  put(state_dir, "p1.json", stored);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không mở được NAS " + nas.string() + " — kiểm tra NAS đã gắn vào máy.");
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"a.txt", "A"}}));
  EXPECT_EQ(state_text(), stored);
}

// With the file system on record, an emptied NAS folder that still lies on it
// is a real, empty side: copies go on, deletions are held back.
TEST_F(SyncNas, AnEmptiedNasFolderOnTheRecordedFileSystemCopiesAndHoldsDeletions) {
  pair.del = true;
  put(local, "a.txt", "A");
  put(nas, "a.txt", "A");
  ASSERT_TRUE(run());
  EXPECT_FALSE(state().fs.dest.empty()) << state_text();
  fs::remove(nas / "a.txt");
  put(local, "b.txt", "B");
  auto r = run();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Đồng bộ xong: 1 lên · 0 về · 0 xoá (1 B)");
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"a.txt", "A"}, {"b.txt", "B"}}));
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"b.txt", "B"}}));
  EXPECT_EQ(task_fails(*task), std::vector<std::string>{
                                   "Không xoá tệp nào: nơi đồng bộ không có tệp nào, lần trước hai bên có 1 tệp "
                                   "chung (1 tệp lẽ ra bị xoá)"});
}

// A root that lies on another file system than at the last good run (a share
// or disk unmounted, another one mounted there) fails the run before it
// lists anything, and leaves the state as it was.
TEST_F(SyncNas, ARootOnAnotherFileSystemThanAtTheLastGoodRunFails) {
  pair.del = true;
  put(local, "a.txt", "A");
  put(nas, "a.txt", "A");
  ASSERT_TRUE(run());
  const State good = state();
  ASSERT_FALSE(good.fs.local.empty());
  ASSERT_FALSE(good.fs.dest.empty());
  struct Case {
    RootFileSystems recorded;
    std::string text;
  };
  const Case cases[] = {
      {{good.fs.local, "tmpfs /mnt/nas"}, "Không mở được NAS " + nas.string() + " — kiểm tra NAS đã gắn vào máy."},
      {{"ext4 /media/lan/Ảnh", good.fs.dest},
       "Không mở được thư mục trên máy " + local.string() + " — kiểm tra ổ đĩa đã gắn vào máy."},
  };
  for (const Case& c : cases) {
    State recorded = good;
    recorded.fs = c.recorded;
    const std::string text = state_to_text(recorded);
    put(state_dir, "p1.json", text);
    fs::remove(local / "a.txt");  // would be a deletion on the NAS
    auto r = run();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"a.txt", "A"}}));
    EXPECT_EQ(state_text(), text);
    put(local, "a.txt", "A");
  }
  // A local folder that is missing is judged by the folder it would be made in.
  State recorded = good;
  recorded.fs.local = "ext4 /media/lan/Ảnh";
  put(state_dir, "p1.json", state_to_text(recorded));
  fs::remove_all(local);
  pair.mode = "down";
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không mở được thư mục trên máy " + local.string() + " — kiểm tra ổ đĩa đã gắn vào máy.");
  EXPECT_FALSE(fs::exists(local));
}

// Most of `both` gone from one side at once holds every deletion back; a few
// gone are the user's deletions.
TEST_F(SyncNas, MostOfBothGoneFromOneSideHoldsDeletions) {
  pair.del = true;
  for (int i = 0; i < 6; ++i) {
    put(local, fmt::format("f{}.txt", i), "x");
    put(nas, fmt::format("f{}.txt", i), "x");
  }
  ASSERT_TRUE(run());
  for (int i = 0; i < 4; ++i) fs::remove(local / fmt::format("f{}.txt", i));
  auto held = run();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(*held, "Đã đồng bộ (2 tệp giống nhau).");
  EXPECT_EQ(task_fails(*task), std::vector<std::string>{"Không xoá tệp nào: 4 trong 6 tệp chung lần trước không còn "
                                                        "ở thư mục trên máy (4 tệp lẽ ra bị xoá)"});
  EXPECT_EQ(tree(nas).size(), 6u);
  EXPECT_EQ(both().size(), 6u);  // the held paths keep their place

  // Back, and then only one gone: that one is deleted.
  for (int i = 0; i < 4; ++i) put(local, fmt::format("f{}.txt", i), "x");
  ASSERT_TRUE(run());
  fs::remove(local / "f5.txt");
  auto one = run();
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(*one, "Đồng bộ xong: 0 lên · 0 về · 1 xoá (0 B)");
  EXPECT_EQ(task->err.load(), 0u);
  EXPECT_EQ(tree(nas).count(".brimvale_thung_rac/S/f5.txt"), 1u);
}

TEST_F(SyncNas, NoDeletionWhenTheLocalFolderHadToBeMadeOrIsEmpty) {
  pair.del = true;
  put(nas, "x.txt", "x");
  const std::string stored = R"({"both":["x.txt"],"sent":["k|1|2"],"album":"AL"})";
  put(state_dir, "p1.json", stored);
  fs::remove_all(local);
  auto made = run();
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"x.txt", "x"}}));
  EXPECT_EQ(task_fails(*task),
            std::vector<std::string>{"Không xoá tệp nào: thư mục trên máy vừa được tạo lại (1 tệp lẽ ra bị xoá)"});
  // The held deletion keeps its place in `both`; `sent` and `album` stay.
  auto kept = [&] {
    const State s = state();
    EXPECT_EQ(s.both, std::vector<std::string>{"x.txt"});
    EXPECT_EQ(s.sent, std::vector<std::string>{"k|1|2"});
    EXPECT_EQ(s.album, "AL");
  };
  kept();

  // The folder is there now, but empty while `both` lists files.
  auto emptied = run();
  ASSERT_TRUE(emptied) << emptied.error().text();
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"x.txt", "x"}}));
  EXPECT_EQ(task_fails(*task), std::vector<std::string>{"Không xoá tệp nào: thư mục trên máy không có tệp nào, lần "
                                                        "trước hai bên có 1 tệp chung (1 tệp lẽ ra bị xoá)"});
  kept();
}

TEST_F(SyncNas, LinksInsideTheTreeAreNeverWrittenThrough) {
  const fs::path outside = tmp.path() / "outside";
  put(outside, "f.txt", "theirs");
  fs::create_directory_symlink(outside, local / "sub");
  put(nas, "sub/f.txt", "from nas");
  put(nas, "sub/g.txt", "new");
  pair.mode = "down";
  auto r = run();
  // Every item failed: so does the run (its state is still written).
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đồng bộ được tệp nào (2 tệp lỗi)");
  EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"f.txt", "theirs"}}));
  EXPECT_EQ(task->err.load(), 2u);
  for (const std::string& line : task_fails(*task)) {
    EXPECT_NE(line.find("đường dẫn đi qua liên kết tượng trưng"), std::string::npos) << line;
  }
  EXPECT_TRUE(both().empty());
}

TEST_F(SyncNas, CaseOnlyDifferencesGetNoActionAndOneErrorLine) {
  put(local, "Photo.JPG", "1");
  put(nas, "photo.jpg", "22");
  pair.mode = "two";
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Đã đồng bộ (0 tệp giống nhau).");
  EXPECT_EQ(task_fails(*task),
            std::vector<std::string>{R"(Bỏ qua: tên chỉ khác nhau chữ hoa, chữ thường ở hai bên: "Photo.JPG", "photo.jpg")"});
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"Photo.JPG", "1"}}));
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"photo.jpg", "22"}}));
}

TEST_F(SyncNas, APairChangedDuringTheRunGetsNoStateWritten) {
  put(local, "a.txt", "A");
  put(state_dir, "p1.json", R"({"both":[],"sent":[],"album":""})");
  unchanged = false;
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(state_text(), R"({"both":[],"sent":[],"album":""})");
}

TEST_F(SyncNas, AFailedCopyLeavesBoth) {
  put(local, "a.txt", "A");
  put(nas, "a.txt", "A");
  put(local, "b.txt", "B");
  ASSERT_TRUE(run());
  // b changes here but cannot be read: its upload fails four times.
  put(local, "b.txt", "BB", 3000);
  fs::permissions(local / "b.txt", fs::perms::none);
  if (::access((local / "b.txt").c_str(), R_OK) == 0) {
    // Root reads anything: make the NAS side refuse instead.
    fs::permissions(local / "b.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(nas / "b.txt");
    fs::create_directories(nas / "b.txt");
  }
  auto r = run();
  ASSERT_FALSE(r);  // its one item failed
  EXPECT_EQ(r.error().text(), "Không đồng bộ được tệp nào (1 tệp lỗi)");
  EXPECT_EQ(task->err.load(), 1u);
  EXPECT_EQ(task->retries.load(), 3u);
  EXPECT_EQ(both(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(clock.sleeps().size() >= 3, true);
}

// A state file that is torn, of the wrong shape, or not a file at all reads as
// the empty state: a first run, which copies and deletes nothing.
TEST_F(SyncNas, TornOrHostileStateFilesDeleteNothing) {
  pair.del = true;
  const std::string cases[] = {R"({"both":["a.txt","b.txt")", R"({"both":[1,2]})", R"({"both":["a.txt"],"both":[]})",
                               "[\"a.txt\"]", "fifo", "link"};
  for (const std::string& c : cases) {
    fs::remove_all(local);
    fs::remove_all(nas);
    fs::remove_all(state_dir);
    put(local, "a.txt", "A");
    put(nas, "b.txt", "B");
    fs::create_directories(state_dir);
    if (c == "fifo") {
      ASSERT_EQ(::mkfifo((state_dir / "p1.json").c_str(), 0600), 0);
    } else if (c == "link") {
      put(tmp.path(), "elsewhere.json", R"({"both":["a.txt","b.txt"]})");
      fs::create_symlink(tmp.path() / "elsewhere.json", state_dir / "p1.json");
    } else {
      put(state_dir, "p1.json", c);
    }
    auto r = run();
    ASSERT_TRUE(r) << c << ": " << r.error().text();
    EXPECT_EQ(*r, "Đồng bộ xong: 1 lên · 1 về · 0 xoá (2 B)") << c;
    EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"a.txt", "A"}, {"b.txt", "B"}})) << c;
    EXPECT_EQ(tree(nas), tree(local)) << c;
    EXPECT_EQ(both(), (std::vector<std::string>{"a.txt", "b.txt"})) << c;
  }
  EXPECT_EQ(tmp.read("elsewhere.json"), R"({"both":["a.txt","b.txt"]})");
}

TEST_F(SyncNas, NamesThatAreNotUtf8AreLeftOutWithALogLine) {
  put(local, "ok.txt", "o");
  put(local, "bad\xFF.txt", "b");
  pair.mode = "up";
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(tree(nas), (std::map<std::string, std::string>{{"ok.txt", "o"}}));
  bool logged = false;
  for (const std::string& line : task_log(*task)) {
    logged = logged || line.find("Bỏ qua trên máy \"bad\xEF\xBF\xBD.txt\": tên không phải UTF-8") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// A worker whose NAS root is no longer the folder the run listed writes
// nothing and fails at once (no retries).
TEST_F(SyncNas, AWorkerWhoseNasRootWasSwappedFailsAtOnce) {
  auto ctx = worker_ctx();
  // Unmounted: another folder stands at the NAS path.
  fs::rename(nas, tmp.path() / "nas-away");
  fs::create_directories(nas);
  put(local, "f.txt", "f");
  sync_item_task(ctx, task, SyncUpload{std::nullopt, LocalFile{local / "f.txt", "f.txt", 1, 1000}}, "↑ f.txt");
  EXPECT_EQ(task_fails(*task),
            std::vector<std::string>{"↑ f.txt: Không mở được NAS " + nas.string() + " — kiểm tra NAS đã gắn vào máy."});
  EXPECT_EQ(task->retries.load(), 0u);
  EXPECT_TRUE(tree(nas).empty());
}

// A source written to while the worker copies it, either way between the
// local folder and the NAS, takes no name: the file already at the target
// stays as it was, no staged copy remains, and the rel is not one the run
// records as held on both sides. /proc files say 0 bytes and then give more.
TEST_F(SyncNas, ASourceThatChangesWhileItIsCopiedIsNotPublished) {
  struct Case {
    std::string name;
    fs::path to;  // the root the copy writes into
    SyncItem item;
  };
  const fs::path proc = "/proc/self/stat";
  const Case cases[] = {
      {"up", nas, SyncUpload{std::nullopt, LocalFile{proc, "stat", 0, 1000}}},
      {"down", local, SyncDownload{"stat", RemoteEntry{"", proc, 0, 1000}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(c.to);
    put(c.to, "stat", "older copy");
    auto ctx = worker_ctx();
    sync_item_task(ctx, task, c.item, "stat");
    EXPECT_EQ(task_fails(*task), std::vector<std::string>{"stat: Tệp /proc/self/stat thay đổi trong lúc sao chép"})
        << c.name;
    EXPECT_EQ(task->retries.load(), 3u) << c.name;  // the upload's policy: a plain failure, tried four times
    EXPECT_EQ(task->ok.load(), 0u) << c.name;
    EXPECT_EQ(task->done.load(), 0u) << c.name;
    EXPECT_EQ(tree(c.to), (std::map<std::string, std::string>{{"stat", "older copy"}})) << c.name;
    EXPECT_TRUE(ctx->transferred.empty()) << c.name;
    EXPECT_EQ(ctx->uploaded.load() + ctx->downloaded.load(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace brimvale
