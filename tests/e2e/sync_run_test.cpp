// Sync runs end to end: sync_save then sync_run through brimvale-headless,
// against NAS folders and the fake Drive, and the data-safety scenarios.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/e2e/signed_in.hpp"
#include "tests/support/gone_pid.hpp"
#include "tests/support/tmpfs.hpp"
#include "tests/support/tree_files.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::Fault;
using nlohmann::json;

using fakes::kFolder;

void put(const fs::path& p, const std::string& content, std::int64_t t = 1000) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

bool has_line(const json& lines, const std::string& part) {
  for (const json& l : lines) {
    if (l.get<std::string>().find(part) != std::string::npos) return true;
  }
  return false;
}

struct SyncRuns : SignedIn {
  fs::path local = dir / "local";
  fs::path nas = dir / "nas";

  void SetUp() override {
    fs::create_directories(local);
    fs::create_directories(nas);
  }
  std::string save(json pair) {
    const json defaults = {{"id", ""}, {"name", "cặp"}, {"local", local.string()}, {"mode", "two"}};
    for (const auto& [k, v] : defaults.items()) {
      if (!pair.contains(k)) pair[k] = v;
    }
    if (!pair.contains("dest")) pair["dest"] = {{"t", "nas"}, {"path", nas.string()}};
    json r = driver->call("sync_save", {{"pair", pair}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.value("ok", "");
  }
  // Runs the pair and waits for its task's end.
  json run(const std::string& id) {
    json r = driver->call("sync_run", {{"id", id}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return nullptr;
    return wait_end(r["ok"].get<std::uint64_t>());
  }
  // The state file without the roots' file systems (which name this
  // machine's mounts); `state_fs` gives those.
  std::string state(const std::string& id) const {
    const std::string text = slurp(data / "sync" / (id + ".json"));
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!j.is_object()) return text;
    j.erase("fs");
    return j.dump();
  }
  json state_fs(const std::string& id) const {
    return json::parse(slurp(data / "sync" / (id + ".json")), nullptr, false).value("fs", json());
  }
  json row(const std::string& id) {
    const json rows = driver->call("sync_list");
    for (const json& p : rows["ok"]) {
      if (p["id"] == id) return p;
    }
    return nullptr;
  }
};

TEST_F(SyncRuns, NasInAllThreeModesOverSeveralRuns) {
  put(local / "a.txt", "A");
  put(local / "Ảnh/b.jpg", "BB");
  put(nas / "c.txt", "CCC");
  start({.sign_in = false});
  const std::string id = save({{"del", true}});

  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 2 lên · 1 về · 0 xoá (6 B)");
  EXPECT_EQ(files_below(nas), (std::set<std::string>{"a.txt", "c.txt", "Ảnh/b.jpg"}));
  EXPECT_EQ(files_below(local), files_below(nas));
  EXPECT_EQ(state(id), R"({"both":["a.txt","c.txt","Ảnh/b.jpg"],"sent":[],"album":""})");
  EXPECT_EQ(row(id)["msg"], "Đồng bộ xong: 2 lên · 1 về · 0 xoá (6 B)");

  // The second run plans nothing.
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (3 tệp giống nhau).");
  EXPECT_EQ(t["files"], 0);
  EXPECT_EQ(state(id), R"({"both":["a.txt","c.txt","Ảnh/b.jpg"],"sent":[],"album":""})");

  // Mode up with deletions: the NAS becomes a mirror; what it loses goes to its trash.
  save({{"id", id}, {"mode", "up"}, {"del", true}});
  put(nas / "extra.txt", "e");
  fs::remove(local / "a.txt");
  t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 0 về · 2 xoá (0 B)") << t.dump(2);
  EXPECT_EQ(files_below(nas).count("a.txt"), 0u);
  std::set<std::string> nas_trash;
  for (const std::string& f : files_below(nas / ".brimvale_thung_rac")) nas_trash.insert(fs::path(f).filename());
  EXPECT_EQ(nas_trash, (std::set<std::string>{"a.txt", "extra.txt"}));

  // Mode down with deletions: the local folder becomes the mirror.
  save({{"id", id}, {"mode", "down"}, {"del", true}});
  put(local / "mine.txt", "m");
  put(nas / "c.txt", "changed", 5000);
  t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 1 về · 1 xoá (7 B)") << t.dump(2);
  EXPECT_EQ(slurp(local / "c.txt"), "changed");
  std::set<std::string> local_trash;
  for (const std::string& f : files_below(local / ".brimvale_thung_rac")) local_trash.insert(fs::path(f).filename());
  // The old c.txt was replaced, mine.txt deleted: both are in the trash.
  EXPECT_EQ(local_trash, (std::set<std::string>{"c.txt", "mine.txt"}));
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).");
  EXPECT_EQ(driver->finish(), 0);
}

// A NAS share (a tmpfs here) unmounted between two runs leaves its empty
// mount-point folder: the run fails, and nothing is trashed locally.
TEST_F(SyncRuns, NasUnmountedBetweenRunsFailsAndTrashesNothing) {
  TmpfsMount share(nas);
  BRIMVALE_REQUIRE_ENV(share.mounted(), share.why_not());
  put(local / "a.txt", "A");
  put(nas / "b.txt", "B");
  start({.sign_in = false});
  const std::string id = save({{"del", true}});
  json first = run(id);
  share.unmount();
  EXPECT_EQ(first["st"], "done") << first.dump(2);
  json second = run(id);
  EXPECT_EQ(second["st"], "failed");
  EXPECT_EQ(second["result"], fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", nas.string()));
  EXPECT_EQ(files_below(local), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(fs::exists(local / ".brimvale_thung_rac"));
  EXPECT_EQ(row(id)["msg"], "Lỗi: " + second["result"].get<std::string>());
}

// A replacement is two steps (the old file kept aside, the new one given its
// name). The program is killed between them here, while the rename of the
// staged copy is held: the name must still hold a file, and the next run must
// not take the path for deleted on one side and delete the user's newest edit
// on the other.
TEST_F(SyncRuns, AReplacementKilledHalfwayNeverLeavesTheNameEmpty) {
  struct Case {
    const char* edited;  // the side whose newer copy replaces the other's
  };
  for (const Case c : {Case{"local"}, Case{"nas"}}) {
    SCOPED_TRACE(c.edited);
    const bool up = std::string(c.edited) == "local";
    put(local / "Ảnh/a.jpg", "old");
    put(nas / "Ảnh/a.jpg", "old");
    start({.sign_in = false});
    const std::string id = save({{"del", true}});
    EXPECT_EQ(run(id)["result"], "Đã đồng bộ (1 tệp giống nhau).");
    EXPECT_EQ(driver->finish(), 0);
    put((up ? local : nas) / "Ảnh/a.jpg", "the newest edit", 5000);
    const fs::path mark = dir / "held";
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    start({.sign_in = false,
           .env = {{"LD_PRELOAD", BRIMVALE_RENAME_DELAY_LIB},
                   {"BRIMVALE_TEST_RENAME_DELAY_MS", "60000"},
                   {"BRIMVALE_TEST_RENAME_MARK", mark.string()},
                   {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}}});
    ASSERT_TRUE(driver->call("sync_run", {{"id", id}}).contains("ok"));
    ASSERT_TRUE(wait_for([&] { return fs::exists(mark); }, 20s));
    driver.reset();  // SIGKILL inside the replacement
    const fs::path target = (up ? nas : local) / "Ảnh/a.jpg";
    EXPECT_TRUE(fs::exists(target)) << "the name was left empty";
    start({.sign_in = false});
    json t = run(id);
    EXPECT_EQ(t["st"], "done") << t.dump(2);
    EXPECT_EQ(t["result"], fmt::format("Đồng bộ xong: {} · 0 xoá (15 B)", up ? "1 lên · 0 về" : "0 lên · 1 về"));
    EXPECT_EQ(slurp(local / "Ảnh/a.jpg"), "the newest edit");
    EXPECT_EQ(slurp(nas / "Ảnh/a.jpg"), "the newest edit");
    // The killed run had kept the old version in the trash already: it is
    // there once, not a second time beside itself.
    const fs::path trash = (up ? nas : local) / ".brimvale_thung_rac";
    EXPECT_EQ(files_below(trash).size(), 1u) << ::testing::PrintToString(files_below(trash));
    for (const std::string& f : files_below(trash)) EXPECT_EQ(slurp(trash / f), "old");
    EXPECT_EQ(run(id)["result"], "Đã đồng bộ (1 tệp giống nhau).");
    EXPECT_EQ(driver->finish(), 0);
    fs::remove_all(local);
    fs::remove_all(nas);
    fs::remove_all(data);
    fs::remove(mark);
    fs::create_directories(local);
    fs::create_directories(nas);
  }
}

// A folder replaced by a file of its name (and the reverse): the old folder
// goes to the trash whole instead of blocking the file on every run.
TEST_F(SyncRuns, AFolderReplacedByAFileGoesToTheTrashWhole) {
  put(local / "x/a.txt", "a");
  put(local / "x/b/c.txt", "c");
  for (const char* k : {"k1", "k2", "k3"}) put(local / k, "k");
  start({.sign_in = false});
  const std::string id = save({{"del", true}});
  EXPECT_EQ(run(id)["result"], "Đồng bộ xong: 5 lên · 0 về · 0 xoá (5 B)");
  fs::remove_all(local / "x");
  put(local / "x", "now a file", 5000);
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["err"], 0) << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 1 lên · 0 về · 0 xoá (10 B)");
  EXPECT_EQ(slurp(nas / "x"), "now a file");
  std::set<std::string> trashed;
  for (const std::string& f : files_below(nas / ".brimvale_thung_rac")) trashed.insert(f.substr(f.find('/') + 1));
  EXPECT_EQ(trashed, (std::set<std::string>{"x/a.txt", "x/b/c.txt"}));
  EXPECT_EQ(run(id)["result"], "Đã đồng bộ (4 tệp giống nhau).");

  // The reverse, from the other side: the file there becomes a folder again.
  fs::remove(nas / "x");
  put(nas / "x/d.txt", "d", 6000);
  t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(slurp(local / "x/d.txt"), "d") << t.dump(2);
  EXPECT_EQ(run(id)["result"], "Đã đồng bộ (4 tệp giống nhau).");
}

// An unmounted share or disk often leaves a marker file in its mount point:
// the side is not empty, yet none of its files is there. Whichever root went
// away, the run fails before it plans, and neither side loses a file.
TEST_F(SyncRuns, ARootUnmountedWithAMarkerFileLeftFailsAndDeletesNothing) {
  struct Case {
    const char* gone;  // the side whose file system goes away
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nas", fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", nas.string())},
      {"local", fmt::format("Không mở được thư mục trên máy {} — kiểm tra ổ đĩa đã gắn vào máy.", local.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone);
    const bool nas_goes = std::string(c.gone) == "nas";
    const fs::path mount_at = nas_goes ? nas : local;
    const fs::path other = nas_goes ? local : nas;
    TmpfsMount disk(mount_at);
    BRIMVALE_REQUIRE_ENV(disk.mounted(), disk.why_not());
    for (int i = 0; i < 20; ++i) put(other / fmt::format("Ảnh/{:02}.jpg", i), fmt::format("photo {:02}", i));
    start({.sign_in = false});
    const std::string id = save({{"del", true}});
    json first = run(id);
    EXPECT_EQ(first["result"], "Đồng bộ xong: " + std::string(nas_goes ? "20 lên · 0 về" : "0 lên · 20 về") +
                                   " · 0 xoá (160 B)")
        << first.dump(2);
    const std::set<std::string> before = files_below(other);
    ASSERT_EQ(before.size(), 20u);
    EXPECT_EQ(state_fs(id)[nas_goes ? "dest" : "local"], "tmpfs " + mount_at.string()) << state_fs(id).dump();

    disk.unmount();
    put(mount_at / "NOT_MOUNTED.txt", "");
    json second = run(id);
    EXPECT_EQ(second["st"], "failed") << second.dump(2);
    EXPECT_EQ(second["result"], c.text);
    EXPECT_EQ(files_below(other), before);
    EXPECT_FALSE(fs::exists(other / ".brimvale_thung_rac"));
    EXPECT_EQ(files_below(mount_at), (std::set<std::string>{"NOT_MOUNTED.txt"}));
    EXPECT_EQ(driver->finish(), 0);
    fs::remove_all(local);
    fs::remove_all(nas);
    fs::remove_all(data);
    fs::create_directories(local);
    fs::create_directories(nas);
  }
}

// A backup pair (up, no deletions) whose NAS folder, a folder inside a
// mounted share, was emptied: the share is still the one on record, so the
// run copies everything again instead of failing for ever.
TEST_F(SyncRuns, AnEmptiedNasFolderOnTheSameShareIsCopiedAgain) {
  const fs::path share_at = dir / "share";
  TmpfsMount share(share_at);
  BRIMVALE_REQUIRE_ENV(share.mounted(), share.why_not());
  nas = share_at / "backup";
  fs::create_directories(nas);
  put(local / "a.txt", "A");
  put(local / "d/b.txt", "BB");
  start({.sign_in = false});
  const std::string id = save({{"mode", "up"}});
  EXPECT_EQ(run(id)["result"], "Đồng bộ xong: 2 lên · 0 về · 0 xoá (3 B)");
  fs::remove_all(nas / "a.txt");
  fs::remove_all(nas / "d");
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 2 lên · 0 về · 0 xoá (3 B)");
  EXPECT_EQ(files_below(nas), (std::set<std::string>{"a.txt", "d/b.txt"}));
  EXPECT_EQ(run(id)["result"], "Đã đồng bộ (2 tệp giống nhau).");
}

// What killed runs left (a staged copy in a synced tree, a job's temporary
// folder with a half-made archive) is cleared at the next start when its
// process is gone, never while its process runs; quitting clears the
// program's own job folders.
TEST_F(SyncRuns, LeftoversOfKilledRunsGoAtStartAndOwnJobFoldersOnQuit) {
  start({.sign_in = false});
  save({});
  EXPECT_EQ(driver->finish(), 0);
  const pid_t dead = gone_pid();
  const pid_t live = ::getpid();
  const fs::path root = tmp / "brimvale";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all);
  const std::vector<fs::path> gone = {local / fmt::format(".brimvale-{}-0.part", dead),
                                      nas / fmt::format("Ảnh/.brimvale-{}-1.part", dead),
                                      root / fmt::format("t3-{}/Ảnh.7z", dead)};
  const std::vector<fs::path> kept = {local / fmt::format(".brimvale-{}-2.part", live),
                                      root / fmt::format("d4-{}/x", live), local / "a.jpg.part"};
  for (const fs::path& p : gone) put(p, "half");
  for (const fs::path& p : kept) put(p, "live");
  start({.sign_in = false});
  EXPECT_TRUE(wait_for([&] {
    return std::none_of(gone.begin(), gone.end(), [](const fs::path& p) { return fs::exists(p); });
  }, 20s));
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(root / fmt::format("t3-{}", dead)));

  const fs::path own = root / fmt::format("t9-{}", driver->pid());
  put(own / "half.zip", "PK");
  EXPECT_TRUE(driver->call("quit").contains("ok"));
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_FALSE(fs::exists(own));
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// The program runs as an ordinary user who cannot read one sub-folder: the run
// copies what it can and deletes nothing, with one error line.
TEST_F(SyncRuns, AnUnreadableSubFolderHoldsEveryDeletionBack) {
  put(local / "locked/secret.txt", "s");
  put(local / "new.txt", "n");
  put(nas / "locked/secret.txt", "s");
  put(nas / "old.txt", "o");
  const fs::path wrapper = dir / "as-nobody.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups " << headless_path()
                         << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                               fs::perms::others_exec | fs::perms::group_exec);
  // The rung's data and temporary folders too: the driver runs as nobody.
  fs::create_directories(data);
  fs::create_directories(tmp);
  if (::geteuid() == 0) {
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
    }
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  fs::permissions(local / "locked", fs::perms::none);
  start({.sign_in = false, .exe = wrapper.string()});
  json boot = driver->call("boot");
  if (!boot.contains("ok")) GTEST_SKIP() << "cannot run the driver as an unprivileged user: " << boot.dump();
  const std::string id = save({{"mode", "up"}, {"del", true}});
  json t = run(id);
  fs::permissions(local / "locked", fs::perms::owner_all);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["err"], 1);
  EXPECT_EQ(t["fails"], json::array({"Không xoá tệp nào: không đọc được \"locked\" trên máy (2 tệp lẽ ra bị xoá)"}));
  EXPECT_EQ(files_below(nas), (std::set<std::string>{"locked/secret.txt", "new.txt", "old.txt"}));
  EXPECT_EQ(row(id)["msg"], "Đồng bộ xong: 1 lên · 0 về · 0 xoá (1 B) · 1 lỗi");
}

TEST_F(SyncRuns, ASymlinkedSubFolderIsNeverWrittenThrough) {
  const fs::path outside = dir / "outside";
  put(outside / "f.txt", "theirs");
  fs::create_directory_symlink(outside, local / "sub");
  put(nas / "sub/f.txt", "from nas");
  put(nas / "sub/g.txt", "new");
  start({.sign_in = false});
  const std::string id = save({{"mode", "two"}});
  json t = run(id);
  EXPECT_EQ(t["st"], "failed") << t.dump(2);
  // Every item failed: the run says so, not that it is done.
  EXPECT_EQ(t["result"], "Không đồng bộ được tệp nào (2 tệp lỗi)");
  EXPECT_EQ(row(id)["msg"], "Lỗi: Không đồng bộ được tệp nào (2 tệp lỗi)");
  EXPECT_EQ(files_below(outside), (std::set<std::string>{"f.txt"}));
  EXPECT_EQ(slurp(outside / "f.txt"), "theirs");
  EXPECT_TRUE(has_line(t["fails"], "đường dẫn đi qua liên kết tượng trưng"));
}

std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

// Times before 1970, and 1970 itself, are kept on the copies both ways, so
// the second run finds every file the same instead of copying it back over
// its original.
TEST_F(SyncRuns, TimesBeforeAndAt1970AreKeptOnNasCopies) {
  const std::int64_t moon = -14182940;  // 1969-07-20T20:17:40Z
  put(local / "1969.txt", "moon", moon);
  put(local / "epoch.txt", "zero", 0);
  put(nas / "old/1901.txt", "early", -2147483000);
  start({.sign_in = false});
  const std::string id = save({{"del", true}});
  json t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 2 lên · 1 về · 0 xoá (13 B)") << t.dump(2);
  EXPECT_EQ(mtime_of(nas / "1969.txt"), moon);
  EXPECT_EQ(mtime_of(nas / "epoch.txt"), 0);
  EXPECT_EQ(mtime_of(local / "old/1901.txt"), -2147483000);
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (3 tệp giống nhau).") << t.dump(2);
  EXPECT_FALSE(fs::exists(local / ".brimvale_thung_rac"));
  EXPECT_FALSE(fs::exists(nas / ".brimvale_thung_rac"));
}

struct DriveSyncRuns : SyncRuns {
  void tree() {
    google.put_file(DriveFile{.id = "D1", .meta = {{"name", "Đồng bộ"}, {"mimeType", kFolder}}});
  }
  std::string save_drive(json extra) {
    extra["dest"] = {{"t", "drive"}, {"k", "g1"}, {"id", "D1"}, {"path", "Đồng bộ"}};
    return save(extra);
  }
};

TEST_F(DriveSyncRuns, TwoWayUploadsDownloadsAndThenPlansNothing) {
  tree();
  google.put_file(DriveFile{.id = "R1", .meta = {{"name", "from-drive.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "2023-05-01T10:20:30Z"}}, .content = "dd"});
  google.put_file(DriveFile{.id = "G1", .meta = {{"name", "Tài liệu"}, {"parents", {"D1"}},
                                                 {"mimeType", "application/vnd.google-apps.document"}}});
  put(local / "Ảnh/up.jpg", "uuu");
  start();
  const std::string id = save_drive({{"del", true}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 1 lên · 1 về · 0 xoá (5 B)");
  EXPECT_EQ(slurp(local / "from-drive.txt"), "dd");
  struct stat st {};
  ASSERT_EQ(::stat((local / "from-drive.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1682936430);
  EXPECT_EQ(files_below(local), (std::set<std::string>{"from-drive.txt", "Ảnh/up.jpg"}));
  EXPECT_EQ(state(id), R"({"both":["from-drive.txt","Ảnh/up.jpg"],"sent":[],"album":""})");

  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);

  // A changed local file becomes a new version of its Drive file (no second file).
  put(local / "Ảnh/up.jpg", "changed", 2000000000);
  google.clear_log();
  t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 1 lên · 0 về · 0 xoá (7 B)") << t.dump(2);
  EXPECT_TRUE(google.requests("POST", "/upload/drive/v3/files*").empty());
  EXPECT_EQ(google.requests("PATCH", "/upload/drive/v3/files/*").size(), 1u);

  // Deleted here: trashed on Drive, never deleted for ever.
  fs::remove(local / "from-drive.txt");
  t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 0 về · 1 xoá (0 B)") << t.dump(2);
  EXPECT_EQ(google.file("R1")->meta.value("trashed", false), true);
}

// A file last written before 1970 is sent once, not on every run; of two
// Drive files of one name in one folder one is synchronised, and the log
// says which was left out.
TEST_F(DriveSyncRuns, OldFilesAreSentOnceAndTwinNamesAreLogged) {
  tree();
  put(local / "cũ.txt", "old", -86400 * 400);
  google.put_file(DriveFile{.id = "T1", .meta = {{"name", "twin.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "2023-05-01T10:20:30Z"}}, .content = "one"});
  google.put_file(DriveFile{.id = "T2", .meta = {{"name", "twin.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "2023-05-01T10:20:30Z"}}, .content = "two"});
  start();
  const std::string id = save_drive({{"mode", "two"}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 1 lên · 1 về · 0 xoá (6 B)");
  EXPECT_TRUE(has_line(t["log"], "Hai tệp cùng tên \"twin.txt\" trên Drive: chỉ đồng bộ tệp có mã ")) << t.dump(2);
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  EXPECT_EQ(google.requests("PATCH", "/upload/drive/v3/files/*").size(), 0u);
}

// Drive times of 1970 and before land on the downloads as they are, and the
// next run finds both files the same.
TEST_F(DriveSyncRuns, TimesBeforeAndAt1970AreKeptOnDownloads) {
  tree();
  google.put_file(DriveFile{.id = "M1", .meta = {{"name", "1969.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "1969-07-20T20:17:40Z"}}, .content = "moon"});
  google.put_file(DriveFile{.id = "Z1", .meta = {{"name", "epoch.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "1970-01-01T00:00:00Z"}}, .content = "zero"});
  start();
  const std::string id = save_drive({{"mode", "two"}, {"del", true}});
  json t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 2 về · 0 xoá (8 B)") << t.dump(2);
  EXPECT_EQ(mtime_of(local / "1969.txt"), -14182940);
  EXPECT_EQ(mtime_of(local / "epoch.txt"), 0);
  google.clear_log();
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  EXPECT_TRUE(google.requests("PATCH", "/upload/drive/v3/files/*").empty());
}

// Drive times the local file system cannot store (ext4 keeps 1901 to 2446)
// land as the nearest time it can: the runs after compare within what both
// sides hold, and download nothing again.
TEST_F(DriveSyncRuns, DriveTimesTheFileSystemCannotStoreSettle) {
  tree();
  google.put_file(DriveFile{.id = "F1", .meta = {{"name", "far.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "9999-12-31T23:59:59Z"}}, .content = "far"});
  google.put_file(DriveFile{.id = "E1", .meta = {{"name", "early.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "1600-01-01T00:00:00Z"}}, .content = "early"});
  start();
  const std::string id = save_drive({{"mode", "two"}, {"del", true}});
  json t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 2 về · 0 xoá (8 B)") << t.dump(2);
  google.clear_log();
  for (int i = 0; i < 2; ++i) {
    t = run(id);
    EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  }
  EXPECT_FALSE(fs::exists(local / ".brimvale_thung_rac"));
  EXPECT_TRUE(google.requests("GET", "/drive/v3/files/F1*").empty());
  EXPECT_TRUE(google.requests("PATCH", "/upload/drive/v3/files/*").empty());
  EXPECT_EQ(files_below(local), (std::set<std::string>{"early.txt", "far.txt"}));
}

// The program is killed while Drive holds its upload; Drive commits it only
// after the next run has listed the folder (without it) and sent the file
// again. The run after that sends the twin it made to Drive's trash, and the
// pair settles with one file.
TEST_F(DriveSyncRuns, AnUploadDriveCommitsAfterAKillLeavesNoTwin) {
  tree();
  put(local / "a.txt", "A", 1000);
  put(local / "b.txt", "B", 1000);
  google.fail("POST", "/upload/drive/v3/files*", Fault::slow(120s), 1);
  start();
  const std::string id = save_drive({{"mode", "two"}, {"del", true}});
  ASSERT_TRUE(driver->call("sync_run", {{"id", id}}).contains("ok"));
  ASSERT_TRUE(wait_for([&] { return google.requests("POST", "/upload/drive/v3/files*").size() >= 2; }, 20s));
  driver.reset();  // SIGKILL while Drive holds one upload
  auto copies = [&](const std::string& name) {
    std::size_t n = 0;
    for (const DriveFile& f : google.files()) {
      n += f.meta.value("name", "") == name && !f.meta.value("trashed", false) ? 1 : 0;
    }
    return n;
  };
  const std::string held = copies("a.txt") == 0 ? "a.txt" : "b.txt";
  ASSERT_EQ(copies(held), 0u);
  start();
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 1 lên · 0 về · 0 xoá (1 B)") << t.dump(2);
  google.end_delays();  // Drive commits the held upload now
  ASSERT_TRUE(wait_for([&] { return copies(held) == 2; }, 20s));
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  EXPECT_TRUE(has_line(t["log"], "có hai bản trên Drive do lần đồng bộ bị ngắt trước đó tạo ra")) << t.dump(2);
  EXPECT_EQ(copies(held), 1u);
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  EXPECT_FALSE(has_line(t["log"], "Hai tệp cùng tên")) << t.dump(2);
  EXPECT_FALSE(fs::exists(data / "sync" / (id + ".creates")));
}

TEST_F(DriveSyncRuns, AHostileListingWritesNothingOutsideAndDeletesNothing) {
  tree();
  google.put_file(DriveFile{.id = "DD", .meta = {{"name", ".."}, {"mimeType", kFolder}, {"parents", {"D1"}}}});
  google.put_file(DriveFile{.id = "E1", .meta = {{"name", "evil.txt"}, {"parents", {"DD"}}}, .content = "evil"});
  google.put_file(DriveFile{.id = "E2", .meta = {{"name", "../escape.txt"}, {"parents", {"D1"}}}, .content = "x"});
  google.put_file(DriveFile{.id = "E3", .meta = {{"name", "a\\b"}, {"parents", {"D1"}}}, .content = "x"});
  google.put_file(DriveFile{.id = "E4", .meta = {{"name", "."}, {"parents", {"D1"}}}, .content = "x"});
  // A folder that is its own child.
  google.put_file(DriveFile{.id = "LP", .meta = {{"name", "loop"}, {"mimeType", kFolder}, {"parents", {"D1", "LP"}}}});
  google.put_file(DriveFile{.id = "OK", .meta = {{"name", "ok.txt"}, {"parents", {"LP"}}}, .content = "fine"});
  put(local / "keep.txt", "mine");
  start();
  const std::string id = save_drive({{"mode", "down"}, {"del", true}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // A backslash is an ordinary character of a name here.
  EXPECT_EQ(files_below(local), (std::set<std::string>{"a\\b", "keep.txt", "loop/ok.txt"}));
  EXPECT_TRUE(has_line(t["log"], "Bỏ qua \"..\" trong thư mục gốc trên Drive: tên không dùng được làm tên tệp"));
  EXPECT_TRUE(has_line(t["log"], "Bỏ qua \"loop/loop\" trên Drive: thư mục đã gặp ở chỗ khác"));
  // A name no local file can have holds nothing back; the folder met twice does.
  EXPECT_EQ(t["fails"], json::array({"Không xoá tệp nào: một thư mục trên Drive nằm ở nhiều chỗ (1 tệp lẽ ra bị xoá)"}));
}

// One rule for names on both sides: a local name with a backslash is sent
// once and then found the same on every run; a Drive name no local file can
// have is skipped with a log line and opens no hole, so deletions still go
// through both ways.
TEST_F(DriveSyncRuns, NamesOneSideCannotHoldAreSkippedWithoutAHole) {
  tree();
  google.put_file(DriveFile{.id = "S1", .meta = {{"name", "a/b.txt"}, {"parents", {"D1"}},
                                                 {"modifiedTime", "2023-05-01T10:20:30Z"}}, .content = "slash"});
  google.put_file(DriveFile{.id = "L1", .meta = {{"name", std::string(256, 'n')}, {"parents", {"D1"}},
                                                 {"modifiedTime", "2023-05-01T10:20:30Z"}}, .content = "long"});
  put(local / "back\\slash.txt", "b");
  put(local / "gone.txt", "g");
  start();
  const std::string id = save_drive({{"mode", "two"}, {"del", true}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 2 lên · 0 về · 0 xoá (2 B)") << t.dump(2);
  EXPECT_EQ(t["err"], 0) << t.dump(2);
  EXPECT_TRUE(has_line(t["log"], "Bỏ qua \"a/b.txt\" trong thư mục gốc trên Drive: tên không dùng được làm tên tệp"));
  EXPECT_TRUE(has_line(t["log"], "Bỏ qua \"nnnn"));

  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ (2 tệp giống nhau).") << t.dump(2);
  EXPECT_EQ(t["err"], 0) << t.dump(2);

  fs::remove(local / "gone.txt");
  t = run(id);
  EXPECT_EQ(t["result"], "Đồng bộ xong: 0 lên · 0 về · 1 xoá (0 B)") << t.dump(2);
  EXPECT_EQ(t["err"], 0) << t.dump(2);
  EXPECT_EQ(run(id)["result"], "Đã đồng bộ (1 tệp giống nhau).");
  EXPECT_EQ(google.file("S1")->meta.value("trashed", false), false);
  EXPECT_EQ(files_below(local), (std::set<std::string>{"back\\slash.txt"}));
}

// A record that does not read as a file, or a folder cut at its limit, means
// the listing is not the whole folder.
TEST_F(DriveSyncRuns, ARecordThatDoesNotReadHoldsDeletionsBack) {
  tree();
  google.put_file(DriveFile{.id = "Q1", .meta = {{"name", "bad.txt"}, {"starred", "yes"}, {"parents", {"D1"}}}, .content = "unreadable"});
  google.put_file(DriveFile{.id = "R1", .meta = {{"name", "x.txt"}, {"parents", {"D1"}}}, .content = "x"});
  put(local / "keep.txt", "mine");
  start();
  const std::string id = save_drive({{"mode", "down"}, {"del", true}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(files_below(local), (std::set<std::string>{"keep.txt", "x.txt"}));
  EXPECT_EQ(t["fails"], json::array({"Không xoá tệp nào: 1 mục trong thư mục gốc trên Drive không đọc được (1 tệp "
                                     "lẽ ra bị xoá)"}));
}

TEST_F(DriveSyncRuns, ATrashedDestinationFolderFailsTheRun) {
  tree();
  google.put_file(DriveFile{.id = "R1", .meta = {{"name", "x.txt"}, {"parents", {"D1"}}}, .content = "x"});
  put(local / "x.txt", "x");
  start();
  const std::string id = save_drive({{"mode", "two"}, {"del", true}});
  EXPECT_EQ(run(id)["st"], "done");
  auto folder = *google.file("D1");
  folder.meta["trashed"] = true;
  google.put_file(folder);
  fs::remove(local / "x.txt");
  json t = run(id);
  EXPECT_EQ(t["st"], "failed");
  EXPECT_EQ(t["result"], "Thư mục đồng bộ trên Drive không còn (đã xoá hoặc nằm trong thùng rác)");
  EXPECT_EQ(google.file("R1")->meta.value("trashed", false), false);
}

// An edit of the pair's local folder while its run lists Drive: the edit
// clears `both`, and the run, finding its pair changed, writes no state.
TEST_F(DriveSyncRuns, APairEditedWhileItsRunIsGoingKeepsTheEditsState) {
  tree();
  google.put_file(DriveFile{.id = "R1", .meta = {{"name", "x.txt"}, {"parents", {"D1"}}}, .content = "x"});
  start();
  const std::string id = save_drive({{"mode", "down"}});
  EXPECT_EQ(run(id)["st"], "done");
  EXPECT_EQ(state(id), R"({"both":["x.txt"],"sent":[],"album":""})");

  google.fail("GET", "/drive/v3/files", Fault::slow(120s));
  json started = driver->call("sync_run", {{"id", id}});
  ASSERT_TRUE(started.contains("ok"));
  EXPECT_TRUE(wait_for([&] { return !google.requests("GET", "/drive/v3/files").empty(); }, 30s));
  fs::create_directories(dir / "local2");
  save_drive({{"id", id}, {"mode", "down"}, {"local", (dir / "local2").string()}});
  const std::string reset = state(id);
  EXPECT_EQ(reset, R"({"both":[],"sent":[],"album":""})");
  // The delay may not have begun yet when the request was logged: end it
  // again until the run is over.
  const std::uint64_t task_id = started["ok"].get<std::uint64_t>();
  const json t = wait_row(task_id, [&](const json& r) {
    google.end_delays();
    return r["st"] != "running" && r["st"] != "queued";
  });
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(state(id), reset);
  EXPECT_TRUE(has_line(t["log"], "Cặp đồng bộ đã đổi trong lúc chạy: không ghi trạng thái"));
}

// A Photos pair sends what it has not sent before: two runs, the second
// without a batch request; then a batch Google accepts only in part is not
// created again, only its refused entries are.
TEST_F(SyncRuns, PhotosSendOnlyWhatWasNotSentBefore) {
  for (int i = 0; i < 120; ++i) put(local / fmt::format("Ảnh/{:03}.jpg", i), fmt::format("img{}", i));
  put(local / "ghi chú.txt", "not a photo");
  start();
  const std::string id = save({{"dest", {{"t", "photos"}, {"k", "g1"}, {"album", ""}, {"title", " Chuyến đi "}}}});
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đã đưa 120 ảnh / video lên Google Photos");
  auto lib = google.photos();
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.albums[0].title, "Chuyến đi");
  EXPECT_EQ(lib.albums[0].item_ids.size(), 120u);
  EXPECT_EQ(lib.batch_sizes, (std::vector<std::size_t>{50, 50, 20}));
  json st = json::parse(state(id));
  EXPECT_EQ(st["both"], json::array());
  EXPECT_EQ(st["sent"].size(), 120u);
  EXPECT_EQ(st["sent"][0], "Ảnh/000.jpg|4|1000");
  EXPECT_EQ(st["album"], lib.albums[0].id);
  EXPECT_EQ(row(id)["msg"], "Đã đưa 120 ảnh / video lên Google Photos");

  google.clear_log();
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đồng bộ, không có ảnh / video mới.") << t.dump(2);
  EXPECT_TRUE(google.requests("POST", "/v1/mediaItems:batchCreate").empty());
  EXPECT_TRUE(google.requests("POST", "/v1/uploads").empty());

  for (int i = 0; i < 50; ++i) put(local / fmt::format("Mới/{:02}.jpg", i), "new");
  google.edit_photos([](fakes::PhotosLibrary& p) { p.next_batch_accepts = 30; });
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đưa 30 ảnh / video lên Google Photos") << t.dump(2);
  t = run(id);
  EXPECT_EQ(t["result"], "Đã đưa 20 ảnh / video lên Google Photos") << t.dump(2);
  lib = google.photos();
  EXPECT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.items.size(), 170u);
  std::set<std::string> names;
  for (const auto& item : lib.items) names.insert(item.file_name);
  EXPECT_EQ(names.size(), 170u);  // each file once
  EXPECT_EQ(json::parse(state(id))["sent"].size(), 170u);
  EXPECT_EQ(driver->finish(), 0);
}

// The album a pair made, deleted in Google Photos since: the next run makes it
// anew once, says so, and its photos arrive there.
TEST_F(SyncRuns, AStoredAlbumThatWasDeletedIsMadeAnewOnce) {
  put(local / "a.jpg", "img a");
  start();
  const std::string id = save({{"dest", {{"t", "photos"}, {"k", "g1"}, {"album", ""}, {"title", "Chuyến đi"}}}});
  EXPECT_EQ(run(id)["result"], "Đã đưa 1 ảnh / video lên Google Photos");
  const std::string first = json::parse(state(id))["album"];
  google.edit_photos([](fakes::PhotosLibrary& p) { p.albums.clear(); });
  put(local / "b.jpg", "img b");
  json t = run(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["result"], "Đã đưa 1 ảnh / video lên Google Photos");
  EXPECT_EQ(t["err"], 0);
  EXPECT_TRUE(has_line(t["log"], "Album \"Chuyến đi\" không còn trên Google Photos: tạo album mới"));
  auto lib = google.photos();
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_NE(lib.albums[0].id, first);
  EXPECT_EQ(lib.albums[0].item_ids.size(), 1u);
  EXPECT_EQ(json::parse(state(id))["album"], lib.albums[0].id);
  // Later runs keep the new one.
  put(local / "c.jpg", "img c");
  EXPECT_EQ(run(id)["result"], "Đã đưa 1 ảnh / video lên Google Photos");
  EXPECT_EQ(google.photos().albums.size(), 1u);
  EXPECT_EQ(google.photos().albums[0].item_ids.size(), 2u);
}

}  // namespace
}  // namespace brimvale::test
