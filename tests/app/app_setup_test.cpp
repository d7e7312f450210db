// Start-up's wiring: the Google services are built once, from the start-up
// environment, on the App's own HTTP client and clock, and every task gets
// the same services.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <gio/gio.h>

#include "app/app.hpp"
#include "core/google/client.hpp"
#include "tests/support/app_fixture.hpp"

namespace brimvale {
namespace {

class AppGoogleWiring : public test::AppTest {
 protected:
  std::map<std::string, std::string> app_vars() override {
    return {{"BRIMVALE_DRIVE_BASE", "http://127.0.0.1:1/drive"}, {"BRIMVALE_PHOTOS_BASE", "http://127.0.0.1:2"}};
  }
};

TEST_F(AppGoogleWiring, ClientsComeFromTheServicesStartUpBuilt) {
  ASSERT_TRUE(app->google);
  EXPECT_EQ(app->google->bases.drive, "http://127.0.0.1:1/drive");
  EXPECT_EQ(app->google->bases.photos, "http://127.0.0.1:2");
  EXPECT_EQ(app->google->clock, &clock);
  EXPECT_EQ(app->task_home().google, app->google);

  const GoogleClient c = google_client_new(app->google, "acc1");
  EXPECT_EQ(c.k, "acc1");
  EXPECT_EQ(c.drive_base, "http://127.0.0.1:1/drive");
  EXPECT_EQ(c.photos_base, "http://127.0.0.1:2");
  EXPECT_EQ(c.shared, app->google);
}

class AppGoogleDefaults : public test::AppTest {};

TEST_F(AppGoogleDefaults, WithoutTheVariablesGoogleClientsGoToGoogle) {
  ASSERT_TRUE(app->google);
  EXPECT_EQ(app->google->bases.drive, "https://www.googleapis.com");
  EXPECT_EQ(app->google->bases.photos, "https://photoslibrary.googleapis.com");
}

}  // namespace
}  // namespace brimvale

namespace brimvale {
namespace {

class AppDataFolder : public test::AppTest {};

TEST_F(AppDataFolder, ASecondStartOnTheFolderIsRefusedWhileTheFirstLives) {
  FakeClock other_clock;
  auto second = app_setup(test::test_app_env(dir.path(), other_clock));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "Brimvale khác đang dùng thư mục dữ liệu " + app->data_dir.string() + ".");
  // Nothing was written into the folder to hold it.
  EXPECT_FALSE(std::filesystem::exists(app->data_dir / "cfg.json"));
  app.reset();
  auto after = app_setup(test::test_app_env(dir.path(), other_clock));
  EXPECT_TRUE(after) << after.error().text();
}

TEST(InstanceBusId, TheUsersOwnFolderIsTheApplicationIdAndAnyOtherIsMarked) {
  auto env_of = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  EXPECT_EQ(instance_bus_id(env_of({{"HOME", home}})), "vn.kelmora.brimvale");
  EXPECT_EQ(instance_bus_id(env_of({{"XDG_DATA_HOME", home + "/.local/share/"}})), "vn.kelmora.brimvale");
  const std::string a = instance_bus_id(env_of({{"XDG_DATA_HOME", "/tmp/a"}}));
  const std::string b = instance_bus_id(env_of({{"XDG_DATA_HOME", "/tmp/b"}}));
  EXPECT_TRUE(a.starts_with("vn.kelmora.brimvale.d")) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, instance_bus_id(env_of({{"XDG_DATA_HOME", "/tmp/a"}})));
  EXPECT_NE(instance_bus_id(env_of({{"TMPDIR", "/tmp"}})), "vn.kelmora.brimvale");
  for (const std::string& id : {a, b}) EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
}

}  // namespace
}  // namespace brimvale
