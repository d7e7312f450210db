// The fixture ladder of the shell tests, one layer each:
//
//   TempDirTest  a fresh folder, removed with everything in it afterwards;
//   AppTest      + a FakeClock, a RecordingHost and an App built in that
//                folder from test_app_env (the variables of `app_vars()`),
//                and `call`, which runs one command through the real
//                dispatcher and waits for its answer.
//
// Header-only: it needs app/, which the support library does not link.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {

class TempDirTest : public ::testing::Test {
 protected:
  TempDir dir;
};

class AppTest : public TempDirTest {
 protected:
  void SetUp() override {
    auto a = app_setup(test_app_env(dir.path(), clock, app_vars()));
    ASSERT_TRUE(a) << a.error().text();
    app = *a;
  }

  // Environment variables the App sees besides XDG_DATA_HOME.
  virtual std::map<std::string, std::string> app_vars() { return {}; }

  // Runs a command and waits for its reply (async ones answer on the pool);
  // "timeout" when none came within the wait limit.
  ReplyValue call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto p = std::make_shared<std::promise<ReplyValue>>();
    auto f = p->get_future();
    invoke_handler(*app, host, name, std::move(args), Reply([p](ReplyValue v) { p->set_value(std::move(v)); }));
    if (f.wait_for(kWaitLimit) != std::future_status::ready) return std::unexpected(std::string("timeout"));
    return f.get();
  }

  FakeClock clock;
  RecordingHost host;
  std::shared_ptr<App> app;
};

}  // namespace brimvale::test
