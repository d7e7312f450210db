// The data folder: where it is chosen, and that a folder another user could
// have planted files in is refused while one that cannot be made is not.
#include "platform/os/dirs.hpp"

#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using test::TempDir;
using Vars = std::map<std::string, std::string>;

// Wraps a map as an EnvLookup. The lambda owns its own copy of the map, so the function stays
// valid after the caller's map is gone. A name missing from the map reads as unset (nullopt),
// which is not the same as a name mapped to an empty string.
EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Keeps only the permission bits and drops the set-id and sticky bits, so a private folder
// compares exactly equal to owner_all (0700).
std::filesystem::perms mode_of(const std::filesystem::path& p) {
  return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
}

TEST(ChooseDataDir, XdgThenHomeThenTheSharedTemporaryFolder) {
  struct Case {
    Vars vars;
    std::string path;
    bool shared;
  };
  // Each row gives the environment, the expected path, and whether that path is the shared
  // temporary folder. For example, HOME "an" is relative, so the home branch is skipped and TMPDIR
  // "/t" gives "/t/Temp". With TMPDIR empty or unset the result is "/tmp/Temp". The shared folder
  // takes the third argument, "Temp", not the app id.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/an"}}, "/x/data/app.id", false},
      // A relative or empty XDG_DATA_HOME is not a folder one can name.
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/an"}}, "/home/an/.local/share/app.id", false},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/an"}}, "/home/an/.local/share/app.id", false},
      {{{"HOME", "/home/an"}, {"TMPDIR", "/t"}}, "/home/an/.local/share/app.id", false},
      {{{"HOME", "an"}, {"TMPDIR", "/t"}}, "/t/Temp", true},
      {{{"HOME", ""}, {"TMPDIR", ""}}, "/tmp/Temp", true},
      {{}, "/tmp/Temp", true},
  };
  for (const Case& c : cases) {
    DataDirChoice got = choose_data_dir(env_of(c.vars), "app.id", "Temp");
    EXPECT_EQ(got.path, c.path);
    // The expected path is streamed on failure, so a wrong flag shows which row broke.
    EXPECT_EQ(got.under_shared_temp, c.shared) << c.path;
  }
}

TEST(OpenDataDir, MakesAPrivateFolderWithItsParents) {
  TempDir dir;
  // XDG_DATA_HOME points at a/b, which does not exist yet. For the checks below to pass, a, b and
  // app.id must all be created, and app.id must end with mode 0700.
  auto got = open_data_dir(env_of({{"XDG_DATA_HOME", (dir / "a/b").string()}}), "app.id", "Temp");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, dir / "a/b/app.id");
  EXPECT_EQ(mode_of(*got), std::filesystem::perms::owner_all);

  // With only TMPDIR set, the choice falls to the shared folder dir/Temp, which must be made
  // private too.
  auto shared = open_data_dir(env_of({{"TMPDIR", dir.path().string()}}), "app.id", "Temp");
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(*shared, dir / "Temp");
  EXPECT_EQ(mode_of(*shared), std::filesystem::perms::owner_all);
}

TEST(OpenDataDir, TheUsersOwnFolderThatOthersMayWriteIsClosedAgainAndSaidSo) {
  TempDir dir;
  const auto data = dir / "xdg/app.id";
  // The folder is made writable by all (0777) and given a file writable by all (0666), the state
  // that open_data_dir is expected to repair.
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0777);
  dir.write("xdg/app.id/cfg.json", "{}");
  ::chmod((data / "cfg.json").c_str(), 0666);
  std::vector<std::string> said;
  // The fourth argument collects each line the call reports; exactly one line is expected for this
  // repair.
  auto open = open_data_dir(env_of({{"XDG_DATA_HOME", (dir / "xdg").string()}}), "app.id", "Temp",
                            [&](const std::string& line) { said.push_back(line); });
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_EQ(*open, data);
  EXPECT_EQ(mode_of(data), std::filesystem::perms::owner_all);
  // Only the group and other write bits of the file are checked; its other bits may stay as they
  // were.
  EXPECT_EQ(mode_of(data / "cfg.json") & (std::filesystem::perms::group_write | std::filesystem::perms::others_write),
            std::filesystem::perms::none);
  EXPECT_EQ(said, std::vector<std::string>{"Thư mục dữ liệu " + data.string() +
                                           " để người dùng khác ghi được: đã đặt lại để chỉ mình bạn ghi được (0700)."});
  // Once private, nothing more is said.
  said.clear();
  // A second open of the now-private folder reports nothing, so the message appears only when a
  // repair was actually made.
  ASSERT_TRUE(open_data_dir(env_of({{"XDG_DATA_HOME", (dir / "xdg").string()}}), "app.id", "Temp",
                            [&](const std::string& line) { said.push_back(line); }));
  EXPECT_TRUE(said.empty());
}

TEST(OpenDataDir, ALinkOfTheUsersToAFolderOfTheirsIsThatFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "disk/data");
  std::filesystem::create_directories(dir / "xdg");
  std::filesystem::create_directory_symlink(dir / "disk/data", dir / "xdg/app.id");
  auto open = open_data_dir(env_of({{"XDG_DATA_HOME", (dir / "xdg").string()}}), "app.id", "Temp");
  ASSERT_TRUE(open) << open.error().text();
  // The result is the link's own path, not the path of its target.
  EXPECT_EQ(*open, dir / "xdg/app.id");

  // A link that leads nowhere is refused as a link.
  std::filesystem::create_directories(dir / "xdg2");
  // The target dir/gone does not exist. The error names the link path, not the missing target.
  std::filesystem::create_directory_symlink(dir / "gone", dir / "xdg2/app.id");
  auto dangling = open_data_dir(env_of({{"XDG_DATA_HOME", (dir / "xdg2").string()}}), "app.id", "Temp");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "Thư mục dữ liệu " + (dir / "xdg2/app.id").string() +
                                         " không an toàn: đó là một liên kết tượng trưng");
}

TEST(OpenDataDir, RefusesALinkInPlaceOfTheSharedTemporaryFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "Temp");
  // TMPDIR leads to the shared-folder branch, and the entry at dir/Temp is a link to a real
  // folder, yet it is still refused.
  auto linked = open_data_dir(env_of({{"TMPDIR", dir.path().string()}}), "app.id", "Temp");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            "Thư mục dữ liệu " + (dir / "Temp").string() + " không an toàn: đó là một liên kết tượng trưng");
}

TEST(OpenDataDir, AFolderThatCannotBeMadeIsGivenAsItIs) {
  TempDir dir;
  const auto file = dir.write("file", "x");
  // XDG_DATA_HOME names a regular file, so file/app.id cannot be created. The call still succeeds
  // and returns that path, and the last check confirms nothing exists there.
  auto got = open_data_dir(env_of({{"XDG_DATA_HOME", file.string()}}), "app.id", "Temp");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, file / "app.id");
  EXPECT_FALSE(std::filesystem::exists(*got));
}

}  // namespace
}  // namespace brimvale
