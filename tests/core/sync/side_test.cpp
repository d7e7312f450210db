// Each destination side of a sync run driven alone, the way the engine
// drives it (open, list, settle, then one action at a time), without the
// engine, the plan or the other kind of side: a NAS side on temporary
// folders, a Drive side against the fake Google.
#include "core/sync/side.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/sync/state.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using fakes::DriveFile;

void put(const fs::path& p, const std::string& content, std::int64_t t = 1000) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

// rel -> (size, mtime, id) of a listing.
std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::string>> entries(const RemoteListing& l) {
  std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::string>> out;
  for (const RemoteEntry& e : l) out[e.rel] = {e.size, e.mtime, e.id};
  return out;
}

// What the workers of one run share, for the side alone: the local folder
// held, a fixed trash stamp.
struct Workers {
  Workers(const fs::path& local, FakeClock& clock) : jobs(1, clock) {
    task = new_task(jobs, "sync", "t", "d", 4, false);
    ctx->local_root = local;
    ctx->task = task;
    ctx->stamp = "s";
    ctx->local_id = *root_id(local);
    ctx->hold_local();
  }
  TaskList jobs;
  std::shared_ptr<Task> task;
  std::shared_ptr<SyncCtx> ctx = std::make_shared<SyncCtx>();
};

class NasSideAlone : public ::testing::Test {
 protected:
  NasSideAlone() {
    fs::create_directories(local);
    fs::create_directories(nas);
  }
  test::TempDir tmp;
  FakeClock clock;
  fs::path local = tmp.path() / "local";
  fs::path nas = tmp.path() / "nas";
};

TEST_F(NasSideAlone, ListsItsTreeAndPutsFetchesAndTrashes) {
  put(nas / "a.txt", "A", 1000);
  put(nas / "d/b.txt", "BB", 2000);
  put(nas / "d/c.jpg.part", "half");
  Workers w(local, clock);
  auto side = nas_side(nas.string());
  ASSERT_TRUE(side) << side.error().text();
  SyncSide& s = **side;
  Holes holes;
  auto opened = s.open(*w.task, "");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_FALSE(opened->empty());  // the file system it lies on
  auto listing = s.list(*w.task, holes);
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_TRUE(s.settle(*w.task, *listing, PathSet(), holes));
  using E = std::tuple<std::uint64_t, std::int64_t, std::string>;
  EXPECT_EQ(entries(*listing), (std::map<std::string, E>{{"a.txt", {1, 1000, ""}}, {"d/b.txt", {2, 2000, ""}}}));
  EXPECT_TRUE(holes.reason.empty());

  put(local / "up.txt", "UUU", 3000);
  ASSERT_TRUE(s.put(*w.ctx, *w.task, SyncUpload{std::nullopt, LocalFile{local / "up.txt", "e/up.txt", 3, 3000}}));
  EXPECT_EQ(slurp(nas / "e/up.txt"), "UUU");
  EXPECT_EQ(mtime_of(nas / "e/up.txt"), 3000);

  ASSERT_TRUE(s.fetch(*w.ctx, *w.task, SyncDownload{"d/b.txt", *listing->find("d/b.txt")}));
  EXPECT_EQ(slurp(local / "d/b.txt"), "BB");
  EXPECT_EQ(mtime_of(local / "d/b.txt"), 2000);

  ASSERT_TRUE(s.trash(*w.ctx, *w.task, SyncDeleteRemote{"a.txt", *listing->find("a.txt")}));
  EXPECT_FALSE(fs::exists(nas / "a.txt"));
  EXPECT_EQ(slurp(nas / ".brimvale_thung_rac/s/a.txt"), "A");

  // The bytes copied are counted; what succeeded is the worker's to count.
  EXPECT_EQ(w.task->done.load(), 5u);
  EXPECT_EQ(w.task->ok.load(), 0u);
  EXPECT_EQ(w.ctx->uploaded.load() + w.ctx->downloaded.load() + w.ctx->deleted.load(), 0u);
}

// Every way a NAS folder is not the one to synchronise with, each in its
// own words and before anything is written.
TEST_F(NasSideAlone, RefusesAFolderThatIsNotThereOrNotTheOneOnRecord) {
  Workers w(local, clock);
  const std::string missing = "Không mở được NAS " + nas.string() + " — kiểm tra NAS đã gắn vào máy.";

  const fs::path junk = tmp.path() / "nas.part";
  fs::create_directories(junk);
  auto refused = nas_side(junk.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Không đồng bộ được " + junk.string() +
                                        ": tên thư mục thuộc loại bị bỏ qua (tệp tạm, tệp hệ thống hoặc thùng rác)");

  struct Case {
    std::string name;
    std::string recorded;  // the file system of the last good run
    bool present;          // the folder exists
    PathSet both;          // paths both sides held
    bool opens;
    bool settles;
  };
  const Case cases[] = {
      {"missing", "", false, {}, false, false},
      {"on another file system than on record", "tmpfs /mnt/elsewhere", true, {}, false, false},
      {"empty, no mount point, nothing on record, `both` not empty", "", true, {"a.txt"}, true, false},
      {"empty, first run", "", true, {}, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(nas);
    if (c.present) fs::create_directories(nas);
    auto side = nas_side(nas.string());
    ASSERT_TRUE(side) << c.name;
    auto opened = (*side)->open(*w.task, c.recorded);
    ASSERT_EQ(bool(opened), c.opens) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error().text(), missing) << c.name;
      continue;
    }
    Holes holes;
    auto listing = (*side)->list(*w.task, holes);
    ASSERT_TRUE(listing) << c.name;
    auto settled = (*side)->settle(*w.task, *listing, c.both, holes);
    ASSERT_EQ(bool(settled), c.settles) << c.name;
    if (!settled) {
      EXPECT_EQ(settled.error().text(), missing) << c.name;
    }
  }
  // Recorded as it is now, an emptied folder is only an empty side.
  auto side = nas_side(nas.string());
  ASSERT_TRUE(side);
  auto now = (*side)->open(*w.task, "");
  ASSERT_TRUE(now);
  auto again = nas_side(nas.string());
  ASSERT_TRUE((*again)->open(*w.task, *now));
  Holes holes;
  auto listing = (*again)->list(*w.task, holes);
  ASSERT_TRUE(listing);
  EXPECT_TRUE((*again)->settle(*w.task, *listing, PathSet{"a.txt"}, holes));
}

class DriveSideAlone : public test::GoogleClientFixture {
 protected:
  DriveSideAlone() {
    fs::create_directories(local);
    fake.put_file(DriveFile{.id = "S1", .meta = {{"name", "Đồng bộ"}, {"mimeType", fakes::kFolder}}});
    fake.put_file(DriveFile{.id = "A1",
                            .meta = {{"name", "a.txt"}, {"parents", {"S1"}}, {"modifiedTime", "2023-05-01T10:20:30Z"}},
                            .content = "A"});
    fake.put_file(DriveFile{.id = "D1", .meta = {{"name", "d"}, {"parents", {"S1"}}, {"mimeType", fakes::kFolder}}});
    fake.put_file(DriveFile{.id = "B1",
                            .meta = {{"name", "b.txt"}, {"parents", {"D1"}}, {"modifiedTime", "2023-05-02T00:00:00Z"}},
                            .content = "BB"});
    fake.put_file(DriveFile{.id = "G1", .meta = {{"name", "Ghi chú"},
                                                 {"parents", {"S1"}},
                                                 {"mimeType", "application/vnd.google-apps.document"}}});
  }
  // A side opened, listed and settled as a run does.
  struct Opened {
    std::unique_ptr<SyncSide> side;
    RemoteListing listing;
  };
  Opened open(Task& task) {
    Opened out{drive_side(client, "S1", creates, 8), {}};
    EXPECT_TRUE(out.side->open(task, ""));
    Holes holes;
    auto listing = out.side->list(task, holes);
    EXPECT_TRUE(listing) << listing.error().text();
    if (listing) out.listing = std::move(*listing);
    EXPECT_TRUE(out.side->settle(task, out.listing, PathSet(), holes));
    EXPECT_TRUE(holes.reason.empty()) << holes.reason;
    return out;
  }
  std::optional<DriveFile> named(const std::string& name) const {
    for (DriveFile& f : fake.files()) {
      if (f.meta.value("name", "") == name) return f;
    }
    return std::nullopt;
  }

  test::TempDir tmp;
  fs::path local = tmp.path() / "local";
  fs::path creates = tmp.path() / "p1.creates";
};

TEST_F(DriveSideAlone, ListsItsFolderAndPutsFetchesAndTrashes) {
  Workers w(local, clock);
  Opened o = open(*w.task);
  using E = std::tuple<std::uint64_t, std::int64_t, std::string>;
  // Folders are no entries, and a Google document has no bytes to sync.
  EXPECT_EQ(entries(o.listing),
            (std::map<std::string, E>{{"a.txt", {1, 1682936430, "A1"}}, {"d/b.txt", {2, 1682985600, "B1"}}}));

  put(local / "up.txt", "UUU", 3000);
  ASSERT_TRUE(o.side->put(*w.ctx, *w.task, SyncUpload{std::nullopt, LocalFile{local / "up.txt", "d/up.txt", 3, 3000}}));
  auto up = named("up.txt");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->content, "UUU");
  EXPECT_EQ(up->meta["parents"], nlohmann::json::array({"D1"}));

  ASSERT_TRUE(o.side->fetch(*w.ctx, *w.task, SyncDownload{"d/b.txt", *o.listing.find("d/b.txt")}));
  EXPECT_EQ(slurp(local / "d/b.txt"), "BB");
  EXPECT_EQ(mtime_of(local / "d/b.txt"), 1682985600);

  ASSERT_TRUE(o.side->trash(*w.ctx, *w.task, SyncDeleteRemote{"a.txt", *o.listing.find("a.txt")}));
  EXPECT_EQ(fake.file("A1")->meta.value("trashed", false), true);
  EXPECT_EQ(w.task->done.load(), 5u);
  EXPECT_EQ(w.task->ok.load(), 0u);
}

// A create is noted on disk before it goes out and forgotten once it came
// back done; a later run that finds the note, and no such file on Drive,
// looks for it before sending it again. A path Drive holds gets new content
// and no note.
TEST_F(DriveSideAlone, CreatesAreNotedBeforeTheyGoAndForgottenOnceTheyLanded) {
  Workers w(local, clock);
  auto planned = [&](SyncSide& side, const Opened& o, const std::string& rel) {
    SyncUpload up{std::nullopt, LocalFile{local / rel, rel, 3, 3000}};
    side.plan_put(up, o.listing.find(rel));
    return up;
  };
  {
    Opened o = open(*w.task);
    const SyncUpload fresh = planned(*o.side, o, "new.txt");
    EXPECT_FALSE(fresh.look_first);
    EXPECT_EQ(fresh.remote_id, std::nullopt);
    const SyncUpload over = planned(*o.side, o, "a.txt");
    EXPECT_EQ(over.remote_id, "A1");
    ASSERT_TRUE(o.side->remember_sends(nullptr));
    EXPECT_EQ(slurp(creates), R"([["new.txt",3,3000]])");
    // Killed here: the note stays.
  }
  {
    Opened o = open(*w.task);
    EXPECT_TRUE(planned(*o.side, o, "new.txt").look_first);
    EXPECT_FALSE(planned(*o.side, o, "other.txt").look_first);
    ASSERT_TRUE(o.side->remember_sends(nullptr));
    EXPECT_EQ(slurp(creates), R"([["new.txt",3,3000],["other.txt",3,3000]])");
    const std::unordered_set<std::string> landed{"other.txt"};
    ASSERT_TRUE(o.side->remember_sends(&landed));
    EXPECT_EQ(slurp(creates), R"([["new.txt",3,3000]])");  // not seen on Drive yet
  }
  // Seen on Drive: the note goes.
  fake.put_file(DriveFile{.id = "N1", .meta = {{"name", "new.txt"}, {"parents", {"S1"}}}, .content = "NNN"});
  Opened o = open(*w.task);
  ASSERT_TRUE(o.side->remember_sends(nullptr));
  EXPECT_FALSE(fs::exists(creates));
}

}  // namespace
}  // namespace brimvale
