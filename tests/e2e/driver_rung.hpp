// The unsigned end-to-end rung: brimvale-headless over a data folder and a
// temporary folder of its own, in the environment of `driver_env` (no account
// server named, the session bus out of reach). The signed-in rung
// (signed_in.hpp) builds on it.
//
// `DriverRung` starts nothing by itself: a test calls `start`, naming what
// more it needs in the environment. The calls answer in the form a test
// checks: `call` the whole reply, `ok` and `err` the value of a call that must
// succeed or fail, `printed` the "ok" value exactly as printed. The waits poll
// the task list, bounded; one that runs out fails the test with the row last
// seen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {

// How `start` starts the driver.
struct DriverStart {
  // cfg.json as the driver finds it at start; empty writes none.
  std::string cfg;
  // Signs in (login_start, the server's approval, login_poll) before
  // returning: the signed-in rung only, the unsigned one names no server.
  bool sign_in = true;
  // The program to start; empty is brimvale-headless (a wrapper script, say).
  std::string exe;
  // More environment; an entry here wins over the rung's own.
  DriverEnv env;
};

class DriverRung {
 public:
  using json = nlohmann::json;

  // Starts the driver (again, when one runs: the old one ends first) with
  // XDG_DATA_HOME at dir/data and TMPDIR at `tmp`.
  void start(DriverStart how = {}) {
    driver.reset();
    std::filesystem::create_directories(tmp);
    if (!how.cfg.empty()) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "cfg.json") << how.cfg;
    }
    how.env.try_emplace("TMPDIR", tmp.string());
    driver = std::make_unique<Driver>(how.exe.empty() ? headless_path() : how.exe,
                                      driver_env(dir / "data", std::move(how.env)));
  }

  // The whole reply of a call.
  json call(const std::string& cmd, const json& args = json::object()) { return driver->call(cmd, args); }
  // The call's "ok" value exactly as printed (key order kept), or "err: "
  // and the failure text.
  std::string printed(const std::string& cmd, const json& args) {
    const int id = driver->send(cmd, args);
    const std::optional<json> reply = driver->reply(id, std::chrono::seconds(30));
    if (!reply) return "no reply";
    if (reply->contains("err")) return "err: " + (*reply)["err"].get<std::string>();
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
    return wait_row(id, [&](const json& t) { return states.contains(t["st"].get<std::string>()); }, limit);
  }
  json wait_end(std::uint64_t id, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return wait_state(id, {"done", "failed", "cancelled"}, limit);
  }

  TempDir dir;
  // The program's own data folder, and the temporary folder it is given
  // (its jobs' folders go below tmp/brimvale).
  const std::filesystem::path data = dir / "data" / "vn.kelmora.brimvale";
  const std::filesystem::path tmp = dir / "tmp";
  std::unique_ptr<Driver> driver;
};

}  // namespace brimvale::test
