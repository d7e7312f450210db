// A headless driver that is signed in at the fake account server and talks to
// one Google fake (FakeGoogle, or a server derived from it such as
// HostileGoogle) for both Drive and Photos, which accepts exactly the access
// tokens that account server handed out (account key "g1").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {

template <class Google>
class SignedInDriverWith : public ::testing::Test {
 protected:
  SignedInDriverWith() {
    server.set_me({{"name", "Lan"},
                   {"email", "lan@example.test"},
                   {"acc", nlohmann::json::array({{{"em", "lan@gmail.test"}, {"k", "g1"}}})}});
    google.set_token_check([this](const std::string& t) { return server.google_token_valid(t); });
    driver = std::make_unique<Driver>(
        headless_path(), std::map<std::string, std::optional<std::string>>{
                             {"XDG_DATA_HOME", dir.path().string()},
                             {"BRIMVALE_SERVER", server.base_url()},
                             {"BRIMVALE_DRIVE_BASE", google.base()},
                             {"BRIMVALE_PHOTOS_BASE", google.base()},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"}});
    const std::string dc = driver->call("login_start")["ok"]["dc"];
    server.approve(dc, "sess-1");
    EXPECT_TRUE(driver->call("login_poll", {{"dc", dc}})["ok"].is_object());
  }

  // The call's "ok" value exactly as printed (key order kept), or "err: "
  // and the failure text.
  std::string call(const std::string& cmd, const nlohmann::json& args) {
    const int id = driver->send(cmd, args);
    const std::optional<nlohmann::json> reply = driver->reply(id, std::chrono::seconds(30));
    if (!reply) return "no reply";
    if (reply->contains("err")) return "err: " + (*reply)["err"].get<std::string>();
    const std::string line = driver->raw_reply(id);
    const std::size_t at = line.find(",\"ok\":");
    return line.substr(at + 6, line.size() - at - 7);
  }

  TempDir dir;
  fakes::FakeAccountServer server;
  Google google;
  std::unique_ptr<Driver> driver;
};

using SignedInDriver = SignedInDriverWith<fakes::FakeGoogle>;

}  // namespace brimvale::test
