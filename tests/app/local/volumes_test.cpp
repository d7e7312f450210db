// Starting points: mount tables turned into names, paths and network marks,
// probes that cannot hang the listing, and the listing of this machine.
#include "app/local/volumes.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/app/local/tree.hpp"

namespace brimvale {
namespace {

using nlohmann::ordered_json;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BRIMVALE_TEST_DATA_DIR) + "/mountinfo/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ordered_json as_json(const std::vector<Volume>& v) { return json::to_json(v); }

TEST(Volumes, DesktopMountTableGivesRootHomeDisksAndShares) {
  auto mounts = parse_mountinfo(fixture("desktop.txt"));
  auto removable = [](unsigned major, unsigned minor) { return major == 8 && minor == 49; };
  auto got = volume_candidates(mounts, "/home/an", removable);
  EXPECT_EQ(as_json(got).dump(),
            "[{\"name\":\"Ổ hệ thống (/)\",\"path\":\"/\",\"net\":false},"
            "{\"name\":\"Thư mục cá nhân\",\"path\":\"/home/an\",\"net\":false},"
            "{\"name\":\"Ổ data\",\"path\":\"/data\",\"net\":false},"
            "{\"name\":\"Ổ mạng remote\",\"path\":\"/home/an/remote\",\"net\":true},"
            "{\"name\":\"Ổ KINGSTON\",\"path\":\"/media/an/KINGSTON\",\"net\":false},"
            "{\"name\":\"Ổ My Photos\",\"path\":\"/media/an/My Photos\",\"net\":false},"
            "{\"name\":\"Ổ mạng nas\",\"path\":\"/mnt/nas\",\"net\":true},"
            "{\"name\":\"Ổ mạng backup\",\"path\":\"/srv/backup\",\"net\":true}]");
}

TEST(Volumes, HomeOnANetworkMountIsMarkedAndListedOnce) {
  auto mounts = parse_mountinfo(fixture("nfs-home.txt"));
  ASSERT_EQ(mounts.size(), 2u);  // the two broken lines are skipped
  EXPECT_EQ(mounts[1].source, "files.local:/export/home/an");
  auto got = volume_candidates(mounts, "/home/an", [](unsigned, unsigned) { return false; });
  EXPECT_EQ(as_json(got).dump(),
            "[{\"name\":\"Ổ hệ thống (/)\",\"path\":\"/\",\"net\":false},"
            "{\"name\":\"Thư mục cá nhân\",\"path\":\"/home/an\",\"net\":true}]");
  // No home folder known, or home is the root: the share is listed as a share.
  for (std::string home : {"", "/"}) {
    EXPECT_EQ(as_json(volume_candidates(mounts, home, [](unsigned, unsigned) { return false; })).dump(),
              "[{\"name\":\"Ổ hệ thống (/)\",\"path\":\"/\",\"net\":false},"
              "{\"name\":\"Ổ mạng an\",\"path\":\"/home/an\",\"net\":true}]")
        << home;
  }
}

TEST(VolumeProbes, HungProbeIsLeftOutAfterTheBound) {
  // The hung probe's thread waits on this until the test lets it go.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto check = [released](const std::string& p) {
    if (p == "/hung") released.wait();
    if (p == "/throws") throw std::runtime_error("probe failed");
    return p != "/gone";
  };
  auto start = std::chrono::steady_clock::now();
  auto got = probe_paths({"/", "/hung", "/gone", "/throws", "/ok"}, check, std::chrono::milliseconds(200));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, false, true}));
  EXPECT_LT(took, std::chrono::seconds(5));
  release->set_value();
  EXPECT_TRUE(probe_paths({}, check, std::chrono::milliseconds(10)).empty());
}

TEST(Volumes, ThisMachineListsTheRootThenAnExistingHomeFolder) {
  test::Tree t;
  auto got = list_volumes(t.root().string());
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(json::to_json(got[0]).dump(), "{\"name\":\"Ổ hệ thống (/)\",\"path\":\"/\",\"net\":false}");
  EXPECT_EQ(got[1].name, "Thư mục cá nhân");
  EXPECT_EQ(got[1].path, t.root().string());
  // A home folder that is not there is left out, like a drive that does not answer.
  auto without = list_volumes(t.at("gone"));
  ASSERT_GE(without.size(), 1u);
  for (const auto& v : without) EXPECT_NE(v.path, t.at("gone"));
}

}  // namespace
}  // namespace brimvale
