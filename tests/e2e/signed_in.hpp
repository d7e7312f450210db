// The signed-in end-to-end rung: the unsigned rung (driver_rung.hpp) signed
// in at the fake account server and talking to one Google fake
// (FakeGoogle, or a server derived from it such as HostileGoogle) for both
// Drive and Photos, which accepts exactly the access tokens that account
// server handed out (account key "g1").
//
// `SignedInWith` starts nothing by itself: a test writes its settings and
// seeds the fakes, then calls `start` (signed in, or not). `SignedInDriverWith`
// is started and signed in before the test body runs. The calls and waits are
// the unsigned rung's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/driver_rung.hpp"
#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale::test {

template <class Google>
class SignedInWith : public ::testing::Test, public DriverRung {
 protected:
  SignedInWith() {
    server.set_me({{"name", "Lan"},
                   {"email", "lan@example.test"},
                   {"acc", json::array({{{"em", "lan@gmail.test"}, {"k", "g1"}}})}});
    google.set_token_check([this](const std::string& t) { return server.google_token_valid(t); });
  }
  // The driver ends before the fakes it talks to.
  ~SignedInWith() override { driver.reset(); }

  // Starts the driver as the unsigned rung does, aimed at the fakes (again,
  // when one runs: the old one ends first), and signs in unless told not to.
  void start(DriverStart how = {}) {
    std::filesystem::create_directories(data);
    how.env.merge(DriverEnv{{"BRIMVALE_SERVER", server.base_url()},
                            {"BRIMVALE_DRIVE_BASE", google.base()},
                            {"BRIMVALE_PHOTOS_BASE", google.base()}});
    const bool sign_in = how.sign_in;
    DriverRung::start(std::move(how));
    if (!sign_in) return;
    const std::string dc = driver->call("login_start")["ok"]["dc"];
    server.approve(dc, "sess-1");
    ASSERT_TRUE(driver->call("login_poll", {{"dc", dc}})["ok"].is_object());
  }

  fakes::FakeAccountServer server;
  Google google;
};

// Started and signed in before the test body runs.
template <class Google>
class SignedInDriverWith : public SignedInWith<Google> {
 protected:
  SignedInDriverWith() { this->start(); }
};

using SignedIn = SignedInWith<fakes::FakeGoogle>;
using SignedInDriver = SignedInDriverWith<fakes::FakeGoogle>;

}  // namespace brimvale::test
