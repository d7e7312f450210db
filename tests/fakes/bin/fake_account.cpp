// fake-account: FakeAccountServer as a process, for the page tests.
//
//   fake-account
//
// Prints the port on the first line of stdout, then serves until its input
// ends (or SIGTERM). Each input line is one JSON object that steers the fake;
// each gets one answer line:
//   {"me": record}                      the record brim_me answers   -> {"ok":true}
//   {"approve": dc, "token": text}      approve a sign-in            -> {"ok":true}
//   {"deny": dc}                        deny a sign-in               -> {"ok":true}
//   {"codes": null}                     device codes handed out      -> {"codes":[...]}
//   {"count": action}                   requests of an action so far -> {"count":N}
//   {"script": action, "reply": {"status":N, "json":value, "delay_ms":N},
//    "once": bool}                      script an action's answer    -> {"ok":true}
//   {"serve": path, "reply": {...}}     answer GET path (a download page) -> {"ok":true}
//   {"reset": null}                     protocol behaviour, empty log -> {"ok":true}
// A line it cannot read answers {"err": text}.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/account_server.hpp"
#include "tests/fakes/bin/steer_lines.hpp"

namespace {

using brimvale::fakes::FakeAccountServer;
using brimvale::fakes::FakeReply;
using nlohmann::json;

json steer(FakeAccountServer& fake, const json& m) {
  if (m.contains("me")) {
    fake.set_me(m["me"]);
  } else if (m.contains("approve")) {
    fake.approve(m["approve"].get<std::string>(), m.value("token", std::string("fake-session")));
  } else if (m.contains("deny")) {
    fake.deny(m["deny"].get<std::string>());
  } else if (m.contains("codes")) {
    return json{{"codes", fake.device_codes()}};
  } else if (m.contains("count")) {
    return json{{"count", fake.count(m["count"].get<std::string>())}};
  } else if (m.contains("script")) {
    const json& r = m.at("reply");
    FakeReply reply = FakeReply::json(r.value("status", 200), r.value("json", json::object()));
    reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
    const std::string action = m["script"].get<std::string>();
    if (m.value("once", false)) {
      fake.script_once(action, reply);
    } else {
      fake.script(action, reply);
    }
  } else if (m.contains("serve")) {
    const json& r = m.at("reply");
    FakeReply reply = FakeReply::json(r.value("status", 200), r.value("json", json::object()));
    reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
    fake.serve(m["serve"].get<std::string>(), reply);
  } else if (m.contains("reset")) {
    fake.reset_script();
    fake.clear_log();
  } else {
    return json{{"err", "unknown request"}};
  }
  return json{{"ok", true}};
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  FakeAccountServer fake;
  std::printf("%d\n", fake.port());
  std::fflush(stdout);
  brimvale::fakes::serve_steering_lines([&](const json& m) { return steer(fake, m); });
  return 0;
}
