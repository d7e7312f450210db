// A sign-in outlives a restart through the real Secret Service entry.
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <cstdlib>

#include "tests/fakes/account_server.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {
namespace {

using Json = nlohmann::json;

// Each block starts a fresh headless process with the same environment, so whatever the second
// process knows about the session was stored by the first.
TEST(KeyringSession, SignInSurvivesARestartAndLogoutForgetsIt) {
  BRIMVALE_REQUIRE_ENV(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr,
                       "no D-Bus session (run through scripts/run-tests.sh)");
  TempDir dir;
  fakes::FakeAccountServer server;
  server.set_me({{"name", "Lan"}, {"email", "lan@example.test"}});
  std::map<std::string, std::optional<std::string>> env = {
      {"XDG_DATA_HOME", dir.path().string()}, {"BRIMVALE_SERVER", server.base_url()}};
  {
    Driver d(headless_path(), env);
    // Start from a clean entry.
    ASSERT_EQ(d.call("logout")["ok"], nullptr);
    std::string dc = d.call("login_start")["ok"]["dc"];
    // The device code from login_start is approved with a chosen session value, so the next run's
    // request can be checked against it.
    server.approve(dc, "kept-session");
    ASSERT_TRUE(d.call("login_poll", {{"dc", dc}}).contains("ok"));
    EXPECT_EQ(d.finish(), 0);
  }
  {
    Driver d(headless_path(), env);
    EXPECT_EQ(d.call("boot")["ok"]["signed"], true);
    EXPECT_EQ(d.call("me")["ok"]["name"], "Lan");
    // The second process was never told the session, yet it must send the stored value in the
    // header of its request for me.
    EXPECT_EQ(server.requests_for("brim_me").back().header("X-KM-Brim"), "kept-session");
    EXPECT_EQ(d.call("logout")["ok"], nullptr);
    EXPECT_EQ(d.finish(), 0);
  }
  {
    Driver d(headless_path(), env);
    // After logout in the second run, the third starts signed out, which shows the stored entry
    // was removed.
    EXPECT_EQ(d.call("boot")["ok"]["signed"], false);
    EXPECT_EQ(d.finish(), 0);
  }
}

}  // namespace
}  // namespace brimvale::test
