// Sync pairs end to end through brimvale-headless.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync/pair.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so the
// check that uses it fails instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both driver sessions share one temp folder. Whatever the second session lists must have been
// written to disk by the first.
TEST(SyncE2E, PairsAreSavedListedSwitchedAndDeletedAcrossRestarts) {
  TempDir dir;
  fs::create_directories(dir.path() / "local");
  fs::create_directories(dir.path() / "nas");
  // This is the data folder whose sync.json is checked after both sessions have ended.
  const fs::path data = dir.path() / "vn.kelmora.brimvale";
  std::string id;
  {
    Driver d(headless_path(), driver_env(dir.path()));
    // The whole reply is compared, so the first call's request id 1 is part of the expected value
    // next to the empty pair list.
    EXPECT_EQ(d.call("sync_list"), json({{"id", 1}, {"ok", json::array()}}));
    // Empty id and name let the program assign both. The list later shows the name "local", the
    // last part of the local path, and the id is checked to begin with "p".
    json r = d.call("sync_save", {{"pair",
                                   {{"id", ""}, {"name", ""}, {"local", (dir.path() / "local").string()},
                                    {"dest", {{"t", "nas"}, {"path", (dir.path() / "nas").string()}}},
                                    {"mode", "down"}, {"every", 15}}}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    id = r["ok"].get<std::string>();
    EXPECT_TRUE(id.starts_with("p"));
    // The destination local/. names the local folder itself, so the two folders count as nested
    // and the save is refused with the nesting message.
    json nested = d.call("sync_save", {{"pair",
                                        {{"id", ""}, {"name", "x"}, {"local", (dir.path() / "local").string()},
                                         {"dest", {{"t", "nas"}, {"path", (dir.path() / "local" / ".").string()}}},
                                         {"mode", "up"}}}});
    EXPECT_EQ(nested["err"], "Thư mục trên máy và thư mục NAS không được lồng vào nhau");
    // The pair is switched off here so the next session can check that "on" was stored as false.
    EXPECT_TRUE(d.call("sync_toggle", {{"id", id}, {"on", false}}).contains("ok"));
    EXPECT_EQ(d.finish(), 0);
  }
  {
    // A new process with the same environment reads the pairs back from disk.
    Driver d(headless_path(), driver_env(dir.path()));
    json rows = d.call("sync_list")["ok"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["name"], "local");
    EXPECT_EQ(rows[0]["mode"], "down");
    EXPECT_EQ(rows[0]["every"], 15);
    EXPECT_EQ(rows[0]["on"], false);
    // The label joins "NAS ›" with the destination path as given.
    EXPECT_EQ(rows[0]["label"], "NAS › " + (dir.path() / "nas").string());
    // A successful delete answers with ok set to null.
    EXPECT_TRUE(d.call("sync_del", {{"id", id}})["ok"].is_null());
    EXPECT_EQ(d.finish(), 0);
  }
  // After the delete the file holds an empty array with no whitespace, not a missing file.
  EXPECT_EQ(read(data / "sync.json"), "[]");
}

// A sync.json edited by hand with two pairs of one id: each pair keeps its
// own id on reading, so an edit of the second never overwrites the first.
TEST(SyncE2E, TwoPairsOfOneIdInAHandEditedFileStayTwoPairs) {
  TempDir dir;
  fs::create_directories(dir.path() / "local");
  fs::create_directories(dir.path() / "nas");
  const fs::path data = dir.path() / "vn.kelmora.brimvale";
  // The test makes the data folder itself, because the file is written before the driver first
  // runs.
  fs::create_directories(data);
  const json nas = {{"t", "nas"}, {"path", (dir.path() / "nas").string()}};
  const std::string local = (dir.path() / "local").string();
  // Three rows are written: the first two share id p1, and the third already holds p1-2.
  std::ofstream(data / "sync.json")
      << json::array({{{"id", "p1"}, {"name", "một"}, {"local", local}, {"dest", nas}, {"mode", "up"}},
                      {{"id", "p1"}, {"name", "hai"}, {"local", local}, {"dest", nas}, {"mode", "down"}},
                      {{"id", "p1-2"}, {"name", "ba"}, {"local", local}, {"dest", nas}, {"mode", "two"}}})
             .dump();
  Driver d(headless_path(), driver_env(dir.path()));
  json rows = d.call("sync_list")["ok"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], "p1");
  // The duplicate p1 is renamed. Since p1-2 is taken, the suffix moves on to p1-3, and the rows
  // keep their file order.
  EXPECT_EQ(rows[1]["id"], "p1-3");
  EXPECT_EQ(rows[2]["id"], "p1-2");
  // Saving under the renamed id changes only the second row; the first keeps its name and mode.
  json r = d.call("sync_save", {{"pair", {{"id", rows[1]["id"]}, {"name", "hai, sửa"}, {"local", local}, {"dest", nas},
                                          {"mode", "down"}}}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  rows = d.call("sync_list")["ok"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "một");
  EXPECT_EQ(rows[0]["mode"], "up");
  EXPECT_EQ(rows[1]["name"], "hai, sửa");
  EXPECT_EQ(rows[2]["name"], "ba");
  EXPECT_EQ(d.finish(), 0);
}

// sync.json is replaced whole: a program killed while it switches a pair on
// and off again and again leaves a file that reads, every time.
TEST(SyncE2E, SyncJsonSurvivesTheProgramBeingKilledMidWrite) {
  TempDir dir;
  fs::create_directories(dir.path() / "local");
  const fs::path file = dir.path() / "vn.kelmora.brimvale" / "sync.json";
  std::string id;
  {
    // The first session writes the pair once and finishes cleanly, so every round starts from a
    // readable file.
    Driver d(headless_path(), driver_env(dir.path()));
    // A long name makes each write take a little longer.
    json r = d.call("sync_save", {{"pair",
                                   {{"id", ""}, {"name", std::string(20000, 'n')},
                                    {"local", (dir.path() / "local").string()},
                                    {"dest", {{"t", "drive"}, {"k", "a"}, {"id", "root"}}}, {"mode", "up"}}}});
    id = r["ok"].get<std::string>();
    EXPECT_EQ(d.finish(), 0);
  }
  // Twenty rounds, each killing the driver at a different moment during its writes.
  for (int round = 0; round < 20; ++round) {
    {
      Driver d(headless_path(), driver_env(dir.path()));
      // send() does not wait for replies, so many of the 200 toggles can still be in flight when
      // the driver dies.
      for (int i = 0; i < 200; ++i) d.send("sync_toggle", {{"id", id}, {"on", i % 2 == 0}});
      // The delay cycles between 1 and 19 ms. For example, round 0 waits 1 ms and round 3 waits
      // (21 % 19) + 1 = 3 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round * 7) % 19));
    }  // the driver is killed with SIGKILL here
    // read_pairs_text parses the same format the program reads. A torn or half-written file would
    // fail here.
    auto pairs = read_pairs_text(read(file));
    ASSERT_TRUE(pairs) << "round " << round << ": " << pairs.error().text();
    ASSERT_EQ(pairs->size(), 1u) << "round " << round;
    EXPECT_EQ((*pairs)[0].id, id);
  }
  // The next write clears what killed writes left behind: nothing but the
  // file and its state folder stays in the data folder.
  {
    Driver d(headless_path(), driver_env(dir.path()));
    EXPECT_TRUE(d.call("sync_toggle", {{"id", id}, {"on", true}}).contains("ok"));
    EXPECT_EQ(d.finish(), 0);
  }
  // Only sync.json and the sync folder may remain. A leftover temporary file from a killed write
  // would be reported by its name.
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "sync.json" || name == "sync") << name;
  }
}

}  // namespace
}  // namespace brimvale::test
