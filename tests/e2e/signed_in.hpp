// The signed-in end-to-end rung: brimvale-headless over a data folder of its
// own, signed in at the fake account server and talking to one Google fake
// (FakeGoogle, or a server derived from it such as HostileGoogle) for both
// Drive and Photos, which accepts exactly the access tokens that account
// server handed out (account key "g1").
//
// `SignedInWith` starts nothing by itself: a test writes its settings and
// seeds the fakes, then calls `start` (signed in, or not). `SignedInDriverWith`
// is started and signed in before the test body runs. The waits poll the task
// list, bounded; one that runs out fails the test with the row last seen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {

// How `start` starts the driver.
struct DriverStart {
  // cfg.json as the driver finds it at start; empty writes none.
  std::string cfg;
  // Signs in (login_start, the server's approval, login_poll) before returning.
  bool sign_in = true;
  // The program to start; empty is brimvale-headless (a wrapper script, say).
  std::string exe;
  // More environment; an entry here wins over the rung's own.
  std::map<std::string, std::optional<std::string>> env;
};

template <class Google>
class SignedInWith : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  SignedInWith() {
    server.set_me({{"name", "Lan"},
                   {"email", "lan@example.test"},
                   {"acc", json::array({{{"em", "lan@gmail.test"}, {"k", "g1"}}})}});
    google.set_token_check([this](const std::string& t) { return server.google_token_valid(t); });
  }

  // Starts the driver (again, when one runs: the old one ends first) with
  // XDG_DATA_HOME at dir/data and TMPDIR at `tmp`.
  void start(DriverStart how = {}) {
    driver.reset();
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(tmp);
    if (!how.cfg.empty()) std::ofstream(data / "cfg.json") << how.cfg;
    std::map<std::string, std::optional<std::string>> env = std::move(how.env);
    env.merge(std::map<std::string, std::optional<std::string>>{
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"TMPDIR", tmp.string()},
        {"BRIMVALE_SERVER", server.base_url()},
        {"BRIMVALE_DRIVE_BASE", google.base()},
        {"BRIMVALE_PHOTOS_BASE", google.base()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"}});
    driver = std::make_unique<Driver>(how.exe.empty() ? headless_path() : how.exe, std::move(env));
    if (!how.sign_in) return;
    const std::string dc = driver->call("login_start")["ok"]["dc"];
    server.approve(dc, "sess-1");
    ASSERT_TRUE(driver->call("login_poll", {{"dc", dc}})["ok"].is_object());
  }

  // The call's "ok" value exactly as printed (key order kept), or "err: "
  // and the failure text.
  std::string call(const std::string& cmd, const json& args) {
    const int id = driver->send(cmd, args);
    const std::optional<json> reply = driver->reply(id, std::chrono::seconds(30));
    if (!reply) return "no reply";
    if (reply->contains("err")) return "err: " + (*reply)["err"].template get<std::string>();
    const std::string line = driver->raw_reply(id);
    const std::size_t at = line.find(",\"ok\":");
    return line.substr(at + 6, line.size() - at - 7);
  }
  // The "ok" value of a call that must succeed.
  json ok(const std::string& cmd, const json& args = json::object()) {
    const json r = driver->call(cmd, args, std::chrono::seconds(60));
    EXPECT_TRUE(r.contains("ok")) << cmd << " -> " << r.dump();
    return r.value("ok", json());
  }
  // The error text of a call that must fail.
  std::string err(const std::string& cmd, const json& args) {
    const json r = driver->call(cmd, args, std::chrono::seconds(60));
    EXPECT_TRUE(r.contains("err")) << cmd << " -> " << r.dump();
    return r.value("err", std::string());
  }

  // The task's row of `tasks`, or null when it is not listed.
  json task(std::uint64_t id) {
    const json all = driver->call("tasks");
    for (const json& t : all["ok"]) {
      if (t["id"] == id) return t;
    }
    return nullptr;
  }
  // Polls the task list until the task's row satisfies `pred`; the row.
  template <class Pred>
  json wait_row(std::uint64_t id, Pred pred, std::chrono::seconds limit = std::chrono::seconds(120)) {
    json t;
    const bool held = wait_for(
        [&] {
          t = task(id);
          return t.is_object() && pred(t);
        },
        limit, std::chrono::milliseconds(20));
    if (!held) ADD_FAILURE() << "task " << id << " never got there: " << t.dump();
    return t;
  }
  // Waits until the task is in one of `states` (by default a final one).
  json wait_state(std::uint64_t id, std::set<std::string> states = {"done", "failed", "cancelled"},
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    return wait_row(id, [&](const json& t) { return states.contains(t["st"].template get<std::string>()); }, limit);
  }
  json wait_end(std::uint64_t id) { return wait_state(id); }

  TempDir dir;
  // The program's own data folder, and the temporary folder it is given
  // (its jobs' folders go below tmp/brimvale).
  const std::filesystem::path data = dir / "data" / "vn.kelmora.brimvale";
  const std::filesystem::path tmp = dir / "tmp";
  fakes::FakeAccountServer server;
  Google google;
  std::unique_ptr<Driver> driver;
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
