// Sync pairs, their file and their runs against an App in a temporary folder,
// with a stand-in engine so a run lasts exactly as long as a test wants.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/sync.hpp"
#include "core/sync/state.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::RecordingHost;
using test::TempDir;
namespace fs = std::filesystem;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNow = 1'700'000'000;

// Polls on the real steady clock, not the FakeClock, every 2 ms until pred holds, and returns
// false once limit has passed, so callers can ASSERT on it; the default 20 s keeps a stuck run
// from hanging the suite.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An engine that holds every run until released and answers as told.
struct GateEngine {
  // Guards open, runs and seen, and is the mutex cv waits with; tests lock it themselves before
  // reading seen.
  std::mutex mu;
  std::condition_variable cv;
  // Never closed again after release, so once released every later run, including ones started by
  // the scheduler, passes straight through.
  bool open = false;
  // Counted on entry, before the wait, so started() reports runs that are still held at the gate.
  int runs = 0;
  // The pair each run was handed, kept so a test can check a run keeps the values it started with
  // even after the pair is edited.
  std::vector<Pair> seen;
  // Tests replace this before starting a run; it is called with mu held, so answers never overlap.
  std::function<Result<std::string>(const SyncRunInput&)> answer = [](const SyncRunInput&) {
    return Result<std::string>(std::string("Đã đồng bộ"));
  };

  // The closure captures this, so the GateEngine must outlive the App's use of it; the fixture
  // declares gate before app, so app is destroyed first.
  SyncEngine engine() {
    return [this](const SyncRunInput& run) -> Result<std::string> {
      std::unique_lock lock(mu);
      ++runs;
      seen.push_back(run.pair);
      cv.notify_all();
      // The predicate covers both spurious wakeups and a release that came before this run
      // arrived.
      cv.wait(lock, [&] { return open; });
      return answer(run);
    };
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int started() {
    std::lock_guard lock(mu);
    return runs;
  }
};

// Each test gets a fresh temporary folder, a fake clock set to kNow and an App built on them, with
// the gate standing in for the real sync engine.
struct SyncFixture : ::testing::Test {
  TempDir dir;
  FakeClock clock;
  RecordingHost host;
  GateEngine gate;
  std::shared_ptr<App> app;
  fs::path data;

  // The wall clock is set before build so pair ids and recorded times are derived from kNow.
  void SetUp() override {
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    build();
  }
  // Releases the gate first so a run blocked inside it can return; otherwise cancel_all could
  // leave tasks active and the wait would run out its 20 s.
  void TearDown() override {
    gate.release();
    if (app) {
      app->tasks->cancel_all();
      wait_until([&] { return !app->tasks->any_active(); });
    }
  }

  // Drops the fixture's reference to any earlier App before building another on the same folder;
  // the scheduler is off by default so tests drive sync_scheduler_pass themselves.
  void build(bool scheduler = false) {
    app.reset();
    AppEnv env = test::test_app_env(dir.path(), clock);
    env.sync_scheduler = scheduler;
    auto a = app_setup(env);
    // Being inside a void helper, a failed ASSERT here returns from build only, leaving app as it
    // was.
    ASSERT_TRUE(a) << a.error().text();
    app = *a;
    // The engine is swapped in right after setup, before any handler call can start a run.
    app->sync_engine = gate.engine();
    data = app->data_dir;
  }

  // Turns the callback-style invoke_handler into a blocking call through a promise, giving a
  // "timeout" error if no reply arrives within 20 s of real time.
  ReplyValue call(const std::string& name, Json args = Json::object()) {
    std::promise<ReplyValue> p;
    auto f = p.get_future();
    invoke_handler(*app, host, name, std::move(args),
                   Reply([&p](ReplyValue v) { p.set_value(std::move(v)); }));
    if (f.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("timeout"));
    return f.get();
  }

  // Folders go under work beside the data folder, so save's check against the data folder does not
  // refuse them.
  fs::path folder(const std::string& name) {
    fs::path p = dir.path() / "work" / name;
    fs::create_directories(p);
    return p;
  }

  // Fields left out here (del, every, on, last, msg) are filled in by sync_save's defaults.
  Json nas_pair(const std::string& id, const fs::path& local, const fs::path& nas) {
    return Json{{"id", id}, {"name", "n"}, {"local", local.string()},
                {"dest", {{"t", "nas"}, {"path", nas.string()}}}, {"mode", "two"}};
  }
  // A Drive destination on account acc, folder id F1 with the shown path, in up mode.
  Json drive_pair(const std::string& id, const fs::path& local) {
    return Json{{"id", id}, {"name", "n"}, {"local", local.string()},
                {"dest", {{"t", "drive"}, {"k", "acc"}, {"id", "F1"}, {"path", "Ảnh"}}}, {"mode", "up"}};
  }

  // Reads the raw bytes of a file under the data folder; a missing file reads as an empty string.
  std::string file(const std::string& rel) {
    std::ifstream in(data / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Returns the id the handler answered with, or an empty string after recording a failure.
  std::string save(Json pair) {
    auto r = call("sync_save", {{"pair", std::move(pair)}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->get<std::string>() : "";
  }

  // Serialises the reply and parses it back, giving a plain Json value the test can index freely.
  Json list() {
    auto r = call("sync_list");
    EXPECT_TRUE(r);
    return r ? Json::parse(r->dump()) : Json();
  }

  // Sets a session directly on the account client, with no server involved, which is enough for
  // the scheduler to count as signed in.
  void sign_in() { app->account->set_session("session-token"); }
};

using SyncPairs = SyncFixture;

// The id is "p" plus the wall time in milliseconds: kNow 1,700,000,000 s × 1000 gives
// p1700000000000.
TEST_F(SyncPairs, SavedPairTakesDefaultsAndANewIdAndIsListedWithLabelAndTask) {
  fs::path local = folder("Ảnh");
  std::string id = save(drive_pair("", local));
  EXPECT_EQ(id, "p1700000000000");
  auto rows = call("sync_list");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*rows)[0].items()) keys.push_back(k);
  // Rows list the stored fields in file order, followed by label and task, which are added for
  // listing.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "local", "dest", "mode", "del", "every", "on",
                                            "last", "msg", "label", "task"}));
  EXPECT_EQ((*rows)[0]["del"], false);
  EXPECT_EQ((*rows)[0]["every"], 0);
  EXPECT_EQ((*rows)[0]["on"], true);
  EXPECT_EQ((*rows)[0]["last"], 0);
  EXPECT_EQ((*rows)[0]["msg"], "");
  // The label is built from the destination kind, its path and the account in brackets.
  EXPECT_EQ((*rows)[0]["label"], "Drive › Ảnh (acc)");
  EXPECT_TRUE((*rows)[0]["task"].is_null());
  // Two pairs made in the same millisecond still get two ids.
  EXPECT_EQ(save(drive_pair("", local)), "p1700000000001");
}

// mode "UP" is not matched case-insensitively and falls back to two; a name that is only
// whitespace becomes the local folder's last component; a Photos pair is forced to up with del
// off, while a name that has other text keeps its spaces.
TEST_F(SyncPairs, SaveNormalisesModeNameAndPhotos) {
  fs::path local = folder("2024");
  Json p = drive_pair("", local);
  p["mode"] = "UP";
  p["name"] = " \t ";
  save(p);
  Json photos = {{"id", ""}, {"name", " giữ khoảng trắng "}, {"local", local.string()},
                 {"dest", {{"t", "photos"}, {"k", "acc"}, {"album", ""}, {"title", "T"}}},
                 {"mode", "down"}, {"del", true}};
  save(photos);
  Json rows = list();
  EXPECT_EQ(rows[0]["mode"], "two");
  EXPECT_EQ(rows[0]["name"], "2024");
  EXPECT_EQ(rows[1]["mode"], "up");
  EXPECT_EQ(rows[1]["del"], false);
  EXPECT_EQ(rows[1]["name"], " giữ khoảng trắng ");
}

TEST_F(SyncPairs, SaveRefusesBadFoldersAndChangesNothing) {
  fs::path local = folder("local");
  fs::path nas = folder("nas");
  fs::path inside = folder("local/inner");
  // The alias is a link to local, so the nesting check must resolve links before comparing.
  fs::create_directory_symlink(local, dir.path() / "work" / "alias");
  struct Case {
    Json pair;
    const char* text;
  } cases[] = {
      {drive_pair("", dir.path() / "work" / "missing"), "Thư mục trên máy không tồn tại"},
      {drive_pair("", "work/local"), "Đường dẫn thư mục phải bắt đầu từ gốc (/)"},
      {drive_pair("", local.string() + std::string("\0/x", 3)), "Thư mục trên máy không tồn tại"},
      {nas_pair("", local, dir.path() / "work" / "gone"), "Thư mục NAS không tồn tại hoặc chưa kết nối"},
      {nas_pair("", local, "nas"), "Đường dẫn thư mục phải bắt đầu từ gốc (/)"},
      {nas_pair("", local, local), "Thư mục trên máy và thư mục NAS không được lồng vào nhau"},
      {nas_pair("", local, inside), "Thư mục trên máy và thư mục NAS không được lồng vào nhau"},
      {nas_pair("", inside, local.string() + "/"), "Thư mục trên máy và thư mục NAS không được lồng vào nhau"},
      {nas_pair("", dir.path() / "work" / "alias", inside),
       "Thư mục trên máy và thư mục NAS không được lồng vào nhau"},
      // The folder that holds the data folder, and one inside it.
      {drive_pair("", dir.path()), "Không đồng bộ được thư mục chứa dữ liệu hoặc thư mục tạm của Brimvale"},
      {drive_pair("", data / "sync"), "Không đồng bộ được thư mục chứa dữ liệu hoặc thư mục tạm của Brimvale"},
      {nas_pair("", local, data / "sync"), "Không đồng bộ được thư mục chứa dữ liệu hoặc thư mục tạm của Brimvale"},
      // Folders every walk leaves out by their own name.
      {drive_pair("", folder("photos.part")),
       "Tên thư mục này thuộc loại bị bỏ qua khi đồng bộ (tệp tạm, tệp hệ thống hoặc thùng rác)"},
      {drive_pair("", folder("._old").string() + "/"),
       "Tên thư mục này thuộc loại bị bỏ qua khi đồng bộ (tệp tạm, tệp hệ thống hoặc thùng rác)"},
      {nas_pair("", local, folder("nas/.brimvale_thung_rac")),
       "Tên thư mục này thuộc loại bị bỏ qua khi đồng bộ (tệp tạm, tệp hệ thống hoặc thùng rác)"},
  };
  // ASSERT_FALSE stops at the first case that was wrongly saved, and the dump says which one.
  for (const auto& c : cases) {
    auto r = call("sync_save", {{"pair", c.pair}});
    ASSERT_FALSE(r) << c.pair.dump();
    EXPECT_EQ(r.error(), c.text) << c.pair.dump();
  }
  EXPECT_EQ(list(), Json::array());
  EXPECT_FALSE(fs::exists(data / "sync.json"));
  // A NAS folder beside the local one is fine.
  EXPECT_EQ(save(nas_pair("", local, nas)), "p1700000000000");
}

// A pair missing keys, an array of eleven values, and a string where on needs a bool are all
// refused; the messages name the parameter and the command.
TEST_F(SyncPairs, BadArgumentsNameTheKey) {
  auto r = call("sync_save", {{"pair", {{"id", ""}, {"name", "n"}}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Tham số `pair` của lệnh `sync_save` không hợp lệ: ")) << r.error();
  r = call("sync_save", {{"pair", Json::array({"", "n", "/x", {{"t", "nas"}, {"path", "/x"}}, "up", false, 0,
                                                true, 0, "", "eleventh"})}});
  ASSERT_FALSE(r);
  r = call("sync_toggle", {{"id", "p1"}, {"on", "yes"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Tham số `on` của lệnh `sync_toggle`")) << r.error();
}

// Saving over an existing id keeps the last and msg recorded by record_outcome (42, "xong") and
// ignores those sent by the page; an unknown id is appended under that id and keeps the last it
// was given (9).
TEST_F(SyncPairs, EditKeepsLastAndMsgAndAnUnknownIdIsAppended) {
  fs::path local = folder("a");
  std::string id = save(drive_pair("", local));
  ASSERT_TRUE(app->pairs.record_outcome(id, 42, "xong"));
  Json edit = drive_pair(id, local);
  edit["name"] = "mới";
  edit["last"] = 7;
  edit["msg"] = "khác";
  EXPECT_EQ(save(edit), id);
  Json other = drive_pair("tự-đặt", local);
  other["last"] = 9;
  EXPECT_EQ(save(other), "tự-đặt");
  Json rows = list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "mới");
  EXPECT_EQ(rows[0]["last"], 42);
  EXPECT_EQ(rows[0]["msg"], "xong");
  EXPECT_EQ(rows[1]["id"], "tự-đặt");
  EXPECT_EQ(rows[1]["last"], 9);
  // An id that would share the first pair's state file is refused.
  auto r = call("sync_save", {{"pair", drive_pair(" " + id, local)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Mã cặp đồng bộ này trùng tệp trạng thái với một cặp khác");
}

// The state file is sync/<id>.json: the same folder and destination leave it byte for byte; a new
// local folder empties both, keeps sent and album, and adds an empty fs entry; a new Drive folder
// id empties both as well.
TEST_F(SyncPairs, ChangingFolderOrDestinationForgetsBothButKeepsPhotosState) {
  fs::path a = folder("a");
  fs::path b = folder("b");
  std::string id = save(drive_pair("", a));
  const fs::path state = data / "sync" / (id + ".json");
  auto put_state = [&] {
    std::ofstream(state, std::ios::binary) << R"({"both":["x.txt"],"sent":["k|1|2"],"album":"AL"})";
  };
  put_state();
  save(drive_pair(id, a));  // same folder and destination: kept
  EXPECT_EQ(file("sync/" + id + ".json"), R"({"both":["x.txt"],"sent":["k|1|2"],"album":"AL"})");
  save(drive_pair(id, b));  // another local folder
  EXPECT_EQ(file("sync/" + id + ".json"), R"({"both":[],"sent":["k|1|2"],"album":"AL","fs":{"local":"","dest":""}})");
  put_state();
  Json moved = drive_pair(id, b);
  moved["dest"]["id"] = "F2";  // another Drive folder
  save(moved);
  EXPECT_EQ(load_state(state).both, std::vector<std::string>{});
}

// Album ids and sent keys belong to the Google account they were made with.
TEST_F(SyncPairs, APhotosPairMovedToAnotherAccountForgetsItsAlbumAndSentKeys) {
  Json pair = {{"id", ""}, {"name", "n"}, {"local", folder("a").string()},
               {"dest", {{"t", "photos"}, {"k", "acc"}, {"album", ""}, {"title", "Chuyến đi"}}}, {"mode", "up"}};
  pair["id"] = save(pair);
  const std::string stored = R"({"both":[],"sent":["k|1|2"],"album":"AL"})";
  const fs::path state = data / "sync" / (pair["id"].get<std::string>() + ".json");
  std::ofstream(state, std::ios::binary) << stored;
  pair["dest"]["title"] = "Tết";  // the same account: what was sent stays sent
  save(pair);
  EXPECT_EQ(file("sync/" + pair["id"].get<std::string>() + ".json"), stored);
  pair["dest"]["k"] = "acc2";
  save(pair);
  const State now = load_state(state);
  EXPECT_EQ(now.sent, std::vector<std::string>{});
  EXPECT_EQ(now.album, "");
}

// Toggling or deleting an unknown id still rewrites sync.json, recreating it after it was removed;
// only deleting a real id removes its state file, replies null and leaves the file as "[]".
TEST_F(SyncPairs, ToggleAndDeleteRewriteTheFileEvenForUnknownIds) {
  fs::path local = folder("a");
  std::string id = save(drive_pair("", local));
  std::ofstream(data / "sync" / (id + ".json")) << "{}";
  ASSERT_TRUE(call("sync_toggle", {{"id", id}, {"on", false}}));
  EXPECT_EQ(list()[0]["on"], false);
  fs::remove(data / "sync.json");
  ASSERT_TRUE(call("sync_toggle", {{"id", "nobody"}, {"on", true}}));
  EXPECT_TRUE(fs::exists(data / "sync.json"));
  fs::remove(data / "sync.json");
  ASSERT_TRUE(call("sync_del", {{"id", "nobody"}}));
  EXPECT_TRUE(fs::exists(data / "sync.json"));
  EXPECT_TRUE(fs::exists(data / "sync" / (id + ".json")));
  auto r = call("sync_del", {{"id", id}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(file("sync.json"), "[]");
  EXPECT_FALSE(fs::exists(data / "sync" / (id + ".json")));
}

// id + " " matches no pair, so no state file is removed, even though it cleans to the first pair's
// file name.
TEST_F(SyncPairs, DeletingAnIdThatCleansToAnotherPairsFileKeepsThatFile) {
  fs::path local = folder("a");
  std::string id = save(drive_pair("", local));
  std::ofstream(data / "sync" / (id + ".json")) << "{}";
  ASSERT_TRUE(call("sync_del", {{"id", id + " "}}));
  EXPECT_TRUE(fs::exists(data / "sync" / (id + ".json")));
}

// A folder at sync.json makes the write fail; the error names the path, but the new pair stays in
// the in-memory list.
TEST_F(SyncPairs, AFailedWriteIsReportedAndTheEditStaysInMemory) {
  fs::path local = folder("a");
  fs::create_directories(data / "sync.json" / "blocker");
  auto r = call("sync_save", {{"pair", drive_pair("", local)}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Không ghi được " + (data / "sync.json").string() + ": ")) << r.error();
  EXPECT_EQ(list().size(), 1u);
  // Toggle and delete never fail.
  EXPECT_TRUE(call("sync_toggle", {{"id", "x"}, {"on", true}}));
}

TEST_F(SyncPairs, AnUnreadableFileIsMovedAsideBeforeTheFirstRewrite) {
  const std::string bad = "\xEF\xBB\xBF[]";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    bool aside;
  } cases[] = {
      {"bom", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << bad; }, true},
      {"duplicate key",
       [](const fs::path& f) {
         std::ofstream(f) << R"([{"id":"a","id":"b","name":"n","local":"/","dest":{"t":"nas","path":"/"},"mode":"up"}])";
       },
       true},
      {"torn", [](const fs::path& f) { std::ofstream(f) << R"([{"id":"a","name")"; }, true},
      {"folder", [](const fs::path& f) { fs::create_directories(f / "x"); }, true},
      {"missing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The App is dropped before its data folder is wiped and replanted.
    app.reset();
    fs::remove_all(dir.path() / "vn.kelmora.brimvale");
    fs::create_directories(dir.path() / "vn.kelmora.brimvale");
    c.plant(dir.path() / "vn.kelmora.brimvale" / "sync.json");
    build();
    EXPECT_EQ(list(), Json::array());
    EXPECT_FALSE(fs::exists(data / "sync.json.bad"));  // start-up writes nothing
    ASSERT_TRUE(call("sync_toggle", {{"id", "x"}, {"on", true}}));
    EXPECT_EQ(file("sync.json"), "[]");
    // symlink_status lets a folder moved aside count as present, not only a regular file.
    EXPECT_EQ(fs::exists(fs::symlink_status(data / "sync.json.bad")), c.aside);
    if (c.name == "bom") {
      EXPECT_EQ(file("sync.json.bad"), bad);
    }
    // Only the first rewrite moves it aside.
    if (!fs::is_regular_file(data / "sync.json.bad")) continue;
    std::ofstream(data / "sync.json.bad", std::ios::trunc) << "kept";
    ASSERT_TRUE(call("sync_toggle", {{"id", "x"}, {"on", true}}));
    EXPECT_EQ(file("sync.json.bad"), "kept");
  }
}

// A bad file at a later start is kept beside the first one, never over it.
TEST_F(SyncPairs, ALaterUnreadableFileNeverReplacesAnEarlierKeptCopy) {
  const fs::path file_path = dir.path() / "vn.kelmora.brimvale" / "sync.json";
  for (const char* text : {"[{\"first\"", "[{\"second\"", "[{\"third\""}) {
    app.reset();
    std::ofstream(file_path, std::ios::binary | std::ios::trunc) << text;
    build();
    ASSERT_TRUE(call("sync_toggle", {{"id", "x"}, {"on", true}}));
    EXPECT_EQ(file("sync.json"), "[]");
  }
  EXPECT_EQ(file("sync.json.bad"), "[{\"first\"");
  EXPECT_EQ(file("sync.json.bad.2"), "[{\"second\"");
  EXPECT_EQ(file("sync.json.bad.3"), "[{\"third\"");
}

// The expected text fixes two-space indent, key order, no trailing newline, and the escaping of a
// tab, quotes and backslashes; LOCAL and NASPATH are filled in after.
TEST_F(SyncPairs, FileLayoutIsByteExact) {
  fs::path local = folder("Ảnh \"2024\"");
  fs::path nas = folder("nas");
  save(drive_pair("", local));
  Json n = nas_pair("", local, nas);
  n["name"] = "NAS\tx";
  n["every"] = 30;
  n["del"] = true;
  const std::string second = save(n);
  ASSERT_TRUE(app->pairs.record_outcome(second, -5, "Lỗi: \"x\" \\ y"));
  // p1700000000001 is the id the second save received.
  ASSERT_TRUE(call("sync_toggle", {{"id", "p1700000000001"}, {"on", false}}));
  std::string golden = R"([
  {
    "id": "p1700000000000",
    "name": "n",
    "local": "LOCAL",
    "dest": {
      "t": "drive",
      "k": "acc",
      "id": "F1",
      "path": "Ảnh"
    },
    "mode": "up",
    "del": false,
    "every": 0,
    "on": true,
    "last": 0,
    "msg": ""
  },
  {
    "id": "p1700000000001",
    "name": "NAS\tx",
    "local": "LOCAL",
    "dest": {
      "t": "nas",
      "path": "NASPATH"
    },
    "mode": "two",
    "del": true,
    "every": 30,
    "on": false,
    "last": -5,
    "msg": "Lỗi: \"x\" \\ y"
  }
])";
  // The search resumes after the inserted text, so a replacement that contains from is not matched
  // again: replacing a quote with backslash-quote skips the two characters just put in.
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  };
  // The local folder name holds quotes, which appear escaped in the file.
  std::string escaped_local = replace_all(local.string(), "\"", "\\\"");
  golden = replace_all(golden, "LOCAL", escaped_local);
  golden = replace_all(golden, "NASPATH", nas.string());
  EXPECT_EQ(file("sync.json"), golden);
  // What was written reads back as the same pairs at the next start.
  build();
  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[1]["msg"], "Lỗi: \"x\" \\ y");
}

using SyncRuns = SyncFixture;

// The gate holds the one run that started, so the other 49 starts overlap it and each gets the
// already-running message.
TEST_F(SyncRuns, OfFiftyOverlappingStartsOfOnePairExactlyOneSucceeds) {
  std::string id = save(drive_pair("", folder("a")));
  std::vector<std::future<ReplyValue>> replies;
  std::vector<std::thread> threads;
  // All 50 promises exist before any thread starts, so none of them moves while a reply is being
  // set.
  std::vector<std::promise<ReplyValue>> promises(50);
  for (auto& p : promises) replies.push_back(p.get_future());
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      invoke_handler(*app, host, "sync_run", {{"id", id}},
                     Reply([&promises, i](ReplyValue v) { promises[i].set_value(std::move(v)); }));
    });
  }
  // Joining waits only for invoke_handler to return; the replies may come later, hence the
  // wait_for below.
  for (auto& t : threads) t.join();
  int ok = 0;
  for (auto& f : replies) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    auto v = f.get();
    if (v) {
      ++ok;
    } else {
      EXPECT_EQ(v.error(), "Cặp đồng bộ này đang chạy");
    }
  }
  EXPECT_EQ(ok, 1);
  // One engine run confirms that the refused starts never reached the engine.
  ASSERT_TRUE(wait_until([&] { return gate.started() == 1; }));
  EXPECT_FALSE(list()[0]["task"].is_null());
  auto unknown = call("sync_run", {{"id", "nobody"}});
  ASSERT_FALSE(unknown);
  // An unknown id gets the same message as a running pair.
  EXPECT_EQ(unknown.error(), "Cặp đồng bộ này đang chạy");
}

// The answer records one error and one success, and the run is given a message; the pair must
// already show its outcome when the task turns final.
TEST_F(SyncRuns, TheRunRecordsItsOutcomeBeforeTheTaskEnds) {
  std::string id = save(drive_pair("", folder("a")));
  gate.answer = [](const SyncRunInput& run) {
    push_error(*run.task, "x.txt", Error("hỏng"));
    run.task->ok.fetch_add(1);
    return Result<std::string>(std::string("Đã đồng bộ 3 tệp"));
  };
  auto r = call("sync_run", {{"id", id}});
  ASSERT_TRUE(r);
  const std::uint64_t task_id = r->get<std::uint64_t>();
  ASSERT_TRUE(wait_until([&] { return gate.started() == 1; }));
  // Moved on before release, so the recorded last of kNow + 90 shows the time is taken when the
  // run ends.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 90)));
  auto task = app->tasks->find(task_id);
  ASSERT_TRUE(task);
  // The title is built from the pair's name and its up mode.
  EXPECT_EQ(task->title, "n (Máy → nơi lưu)");
  EXPECT_EQ(task->kind, "sync");
  // Watch for the final state and check the pair at that moment.
  Json at_end;
  // The watcher reads the pair the moment the task turns final; joining before the checks makes
  // at_end visible here.
  std::thread watcher([&] {
    wait_until([&] { return task_state_final(task_state(*task)); });
    at_end = list()[0];
  });
  gate.release();
  watcher.join();
  EXPECT_EQ(at_end["last"], kNow + 90);
  // The stored message adds the error count to the engine's text, while the task result keeps the
  // engine's text alone.
  EXPECT_EQ(at_end["msg"], "Đã đồng bộ 3 tệp · 1 lỗi");
  EXPECT_TRUE(at_end["task"].is_null());
  EXPECT_EQ(task_result(*task), "Đã đồng bộ 3 tệp");
  EXPECT_NE(file("sync.json").find("\"msg\": \"Đã đồng bộ 3 tệp · 1 lỗi\""), std::string::npos);
}

// An engine failure marks the task failed and stores "Lỗi: " plus the error; the outcome lands on
// the pair by id, so a name edited during the run survives.
TEST_F(SyncRuns, AnEngineErrorBecomesTheMessageAndAnEditedPairGetsIt) {
  fs::path a = folder("a");
  std::string id = save(drive_pair("", a));
  gate.answer = [](const SyncRunInput&) { return Result<std::string>(fail("Không liệt kê được thư mục")); };
  auto r = call("sync_run", {{"id", id}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(wait_until([&] { return gate.started() == 1; }));
  Json edit = drive_pair(id, a);
  edit["name"] = "đã sửa";
  save(edit);
  gate.release();
  auto task = app->tasks->find(r->get<std::uint64_t>());
  ASSERT_TRUE(wait_until([&] { return task_state_final(task_state(*task)); }));
  EXPECT_EQ(task_state(*task), TaskState::failed);
  Json row = list()[0];
  EXPECT_EQ(row["name"], "đã sửa");
  EXPECT_EQ(row["msg"], "Lỗi: Không liệt kê được thư mục");
  // seen is guarded by the gate's mutex.
  std::lock_guard lock(gate.mu);
  EXPECT_EQ(gate.seen[0].name, "n");  // the run kept the values it started with
}

// pair_unchanged stays true after a name-only edit and turns false after a new local folder or a
// delete.
TEST_F(SyncRuns, ARunTellsWhetherItsPairIsUnchanged) {
  fs::path a = folder("a");
  std::string id = save(drive_pair("", a));
  std::promise<std::function<bool()>> probe;
  gate.answer = [&](const SyncRunInput& run) {
    probe.set_value(run.pair_unchanged);
    return Result<std::string>(std::string("ok"));
  };
  ASSERT_TRUE(call("sync_run", {{"id", id}}));
  gate.release();
  // Blocks until the run's answer has handed over the probe, which happens only after release.
  auto unchanged = probe.get_future().get();
  EXPECT_TRUE(unchanged());
  Json edit = drive_pair(id, a);
  edit["name"] = "tên khác";
  save(edit);
  EXPECT_TRUE(unchanged());
  save(drive_pair(id, folder("b")));
  EXPECT_FALSE(unchanged());
  ASSERT_TRUE(call("sync_del", {{"id", id}}));
  EXPECT_FALSE(unchanged());
}

// A run queued behind the semaphore and cancelled there records no outcome, and its task id stays
// on the pair, blocking new runs until a signed-in scheduler pass prunes it.
TEST_F(SyncRuns, CancelledWhileQueuedLeavesThePairAndStaysListedUntilThePrune) {
  std::string id = save(drive_pair("", folder("a")));
  std::string other = save(drive_pair("", folder("b")));
  // While this run holds the gate, the withdraw below leaves no permit, so the next run must
  // queue.
  auto busy = call("sync_run", {{"id", other}});  // takes every permit below
  ASSERT_TRUE(busy);
  ASSERT_TRUE(wait_until([&] { return gate.started() == 1; }));
  app->tasks->sem->withdraw(app->tasks->sem->available());
  auto r = call("sync_run", {{"id", id}});
  ASSERT_TRUE(r);
  auto task = app->tasks->find(r->get<std::uint64_t>());
  ASSERT_TRUE(call("task_cancel", {{"id", task->id}}));
  ASSERT_TRUE(wait_until([&] { return task_state(*task) == TaskState::cancelled; }));
  EXPECT_EQ(list()[0]["task"], task->id);
  EXPECT_EQ(list()[0]["last"], 0);
  EXPECT_FALSE(call("sync_run", {{"id", id}}));
  // Signed out, the pass neither prunes nor starts.
  sync_scheduler_pass(app);
  EXPECT_EQ(list()[0]["task"], task->id);
  sign_in();
  sync_scheduler_pass(app);
  EXPECT_TRUE(list()[0]["task"].is_null());
  EXPECT_TRUE(call("sync_run", {{"id", id}}));
}

// Of the three pairs, only the first is enabled with every 1; the second is off and the third has
// every 0, and the run is due 60 s after the last.
TEST_F(SyncRuns, TheSchedulerStartsDuePairsEveryTwentySecondsWhileSignedIn) {
  build(/*scheduler=*/true);
  fs::path a = folder("a");
  Json due = drive_pair("", a);
  due["every"] = 1;
  std::string first = save(due);
  Json off = drive_pair("", a);
  off["every"] = 1;
  off["on"] = false;
  save(off);
  Json manual = drive_pair("", a);
  save(manual);
  // Waits until the scheduler is sleeping on the fake clock, so advance wakes it.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 20s));

  // Signed out: a pass comes and goes without starting anything.
  clock.advance(20s);
  // A second sleep means a pass has run and gone back to sleep.
  ASSERT_TRUE(clock.wait_for_sleeps(2, 20s));
  EXPECT_EQ(gate.started(), 0);

  sign_in();
  // 19 s leaves the 20 s sleep unexpired, so no pass runs; the next second completes it.
  clock.advance(19s);
  EXPECT_EQ(gate.started(), 0);
  clock.advance(1s);
  ASSERT_TRUE(wait_until([&] { return gate.started() == 1; }));
  EXPECT_EQ(list()[0]["task"].is_null(), false);
  const std::int64_t end = std::chrono::duration_cast<std::chrono::seconds>(
                              clock.wall_now().time_since_epoch()).count();
  gate.release();
  ASSERT_TRUE(wait_until([&] { return list()[0]["task"].is_null(); }));
  // last is the wall time read while the run was held, since the fake wall clock does not move on
  // its own.
  EXPECT_EQ(list()[0]["last"], end);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.seen[0].id, first);
  }

  // Due again a minute after the run's end, not a second before.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 20s));
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(end + 39)));
  std::size_t sleeps = clock.sleeps().size();
  // 39 + 20 puts the pass at end + 59, one second short of due, so no second run starts.
  clock.advance(20s);  // the pass sees end + 59
  ASSERT_TRUE(clock.wait_for_sleeps(sleeps + 1, 20s));
  EXPECT_EQ(gate.started(), 1);
  ASSERT_TRUE(clock.wait_for_sleepers(1, 20s));
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(end + 40)));
  // 40 + 20 reaches end + 60, exactly due, so the second run starts.
  clock.advance(20s);  // the next pass sees end + 60
  ASSERT_TRUE(wait_until([&] { return gate.started() == 2; }));
  for (auto d : clock.sleeps()) EXPECT_EQ(d, std::chrono::seconds(20));
}

// Dropping the fixture's App stops the scheduler, so no sleeper stays on the fake clock.
TEST_F(SyncRuns, TheSchedulerStopsWithTheApp) {
  build(/*scheduler=*/true);
  ASSERT_TRUE(clock.wait_for_sleepers(1, 20s));
  app.reset();
  EXPECT_TRUE(wait_until([&] { return clock.sleepers() == 0; }));
}

}  // namespace
}  // namespace brimvale
