// Start-up's wiring: the Google services are built once, from the start-up
// environment, on the App's own HTTP client and clock, and every task gets
// the same services.
#include <gtest/gtest.h>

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
