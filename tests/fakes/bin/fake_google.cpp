// fake-google: FakeGoogle as a process, for shell checks.
//
//   fake-google [--port N] [--token T]... [--any-token]
//               [--fail 'METHOD GLOB=STATUSxN']... [--file 'ID=NAME']... [--steer]
//               [--keep-content DIR] [--chunk-fault 'chunkN=WHAT']...
//
// --keep-content keeps uploaded content in files under DIR (GET /_content/ID
// still reads it). --chunk-fault scripts a resumable session's n-th chunk
// ("chunk2=503", "chunk1=keep:4194304", "chunk2=drop:1000", "chunk1=norange",
// "chunk3=expire") or n-th probe ("probe1=503").
//
// Prints the port on the first line of stdout, then serves until the process
// gets SIGTERM or SIGINT. The request log and the file
// table are readable at GET /_log and GET /_files.
//
// With --steer it serves until its input ends instead, and each input line is
// one JSON object that steers the fake, answered by one line (for the page
// tests):
//   {"put": {"id": id, "meta": {...}, "content": text}}  a Drive file  -> {"ok":true}
//   {"clear": null}       empty file table, request log and faults   -> {"ok":true}
//   {"files": null}       every file as Drive shows it               -> {"files":[...]}
//   {"quota": {"limit": text, "usage": text}}  about's storageQuota  -> {"ok":true}
//   {"fail": {"method": M, "glob": G, "status": N, "delay_ms": N, "times": N}}
//                         a scripted fault (status 0: the route answers late)
//   {"end_delays": null}  ends the delays under way                  -> {"ok":true}
//   {"log": {"method": M, "glob": G}}  requests that arrived   -> {"log":[{method,target,body}]}
// A line it cannot read answers {"err": text}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/bin/steer_lines.hpp"
#include "tests/fakes/google_server.hpp"

namespace {

using nlohmann::json;

json steer(brimvale::fakes::FakeGoogle& fake, const json& m) {
  using brimvale::fakes::DriveFile;
  using brimvale::fakes::Fault;
  if (m.contains("put")) {
    const json& p = m.at("put");
    DriveFile f;
    f.id = p.at("id").get<std::string>();
    f.meta = p.value("meta", json::object());
    f.content = p.value("content", std::string());
    fake.put_file(std::move(f));
  } else if (m.contains("clear")) {
    fake.clear_files();
    fake.clear_faults();
    fake.clear_log();
  } else if (m.contains("files")) {
    json out = json::array();
    for (const DriveFile& f : fake.files()) out.push_back(brimvale::fakes::FakeGoogle::resource(f));
    return json{{"files", out}};
  } else if (m.contains("quota")) {
    fake.set_quota(m.at("quota"));
  } else if (m.contains("fail")) {
    const json& f = m.at("fail");
    Fault fault = Fault::reply(f.value("status", 0));
    fault.delay = std::chrono::milliseconds(f.value("delay_ms", 0));
    fault.drop = f.value("drop", false);
    fake.fail(f.value("method", std::string("*")), f.at("glob").get<std::string>(), fault,
              f.value("times", 1));
  } else if (m.contains("end_delays")) {
    fake.end_delays();
  } else if (m.contains("log")) {
    const json& q = m.at("log");
    json out = json::array();
    for (const auto& r : fake.requests(q.value("method", std::string("*")),
                                       q.value("glob", std::string("*")))) {
      out.push_back({{"method", r.method}, {"target", r.target}, {"body", r.body}});
    }
    return json{{"log", out}};
  } else {
    return json{{"err", "unknown request"}};
  }
  return json{{"ok", true}};
}

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage(const char* why) {
  std::fprintf(stderr, "fake-google: %s\n", why);
  std::fprintf(stderr,
               "usage: fake-google [--port N] [--token T]... [--any-token]\n"
               "                   [--fail 'METHOD GLOB=STATUSxN']... [--file 'ID=NAME']... [--steer]\n"
               "                   [--keep-content DIR] [--chunk-fault 'chunkN=WHAT']...\n");
  return 2;
}

// "chunk2=503", "probe1=503", "chunk1=keep:K", "chunk2=drop:K", "chunk1=norange",
// "chunk1=holdall", "chunk3=expire".
std::optional<brimvale::fakes::ChunkFault> chunk_fault_arg(const std::string& arg) {
  using brimvale::fakes::ChunkFault;
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const std::string which = arg.substr(0, eq);
  const std::string what = arg.substr(eq + 1);
  const bool probe = which.starts_with("probe");
  if (!probe && !which.starts_with("chunk")) return std::nullopt;
  const int n = std::atoi(which.c_str() + 5);
  const auto colon = what.find(':');
  const std::string kind = what.substr(0, colon);
  const std::size_t bytes = colon == std::string::npos ? 0 : std::strtoull(what.c_str() + colon + 1, nullptr, 10);
  ChunkFault f;
  if (kind == "keep") {
    f = ChunkFault::keep(n, bytes);
  } else if (kind == "drop") {
    f = ChunkFault::drop(n, bytes);
  } else if (kind == "norange") {
    f = ChunkFault::no_range(n);
  } else if (kind == "holdall") {
    f = ChunkFault::hold_all(n);
  } else if (kind == "expire") {
    f = ChunkFault::expire(n);
  } else if (std::atoi(kind.c_str()) > 0) {
    f = ChunkFault::reply(n, std::atoi(kind.c_str()));
  } else {
    return std::nullopt;
  }
  if (probe) {
    f.probe = n;
    f.chunk = 0;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  using brimvale::fakes::DriveFile;
  using brimvale::fakes::Fault;
  using brimvale::fakes::FakeGoogle;

  int port = 0;
  bool steered = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  FakeGoogle fake(port);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) {
      ++i;
    } else if (a == "--steer") {
      steered = true;
    } else if (a == "--any-token") {
      fake.accept_any_token(true);
    } else if (a == "--token" && has_value) {
      fake.accept_token(argv[++i]);
    } else if (a == "--fail" && has_value) {
      // "PATCH /drive/v3/files/*=503x6"
      const std::string arg = argv[++i];
      const auto blank = arg.find(' ');
      const auto eq = arg.rfind('=');
      if (blank == std::string::npos || eq == std::string::npos || eq < blank) return usage("bad --fail");
      const std::string method = arg.substr(0, blank);
      const std::string glob = arg.substr(blank + 1, eq - blank - 1);
      const std::string what = arg.substr(eq + 1);
      const auto x = what.find('x');
      const int times = x == std::string::npos ? 1 : std::atoi(what.c_str() + x + 1);
      const std::string kind = what.substr(0, x);
      Fault f = kind == "drop" ? Fault::dropped() : Fault::reply(std::atoi(kind.c_str()));
      if (!f.drop && f.status <= 0) return usage("bad --fail status");
      fake.fail(method, glob, f, times);
    } else if (a == "--file" && has_value) {
      const std::string arg = argv[++i];
      const auto eq = arg.find('=');
      if (eq == std::string::npos) return usage("bad --file");
      DriveFile f;
      f.id = arg.substr(0, eq);
      f.meta["name"] = arg.substr(eq + 1);
      fake.put_file(std::move(f));
    } else if (a == "--keep-content" && has_value) {
      fake.keep_content_in(argv[++i]);
    } else if (a == "--chunk-fault" && has_value) {
      auto f = chunk_fault_arg(argv[++i]);
      if (!f) return usage("bad --chunk-fault");
      fake.chunk_fault(*f);
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }

  std::printf("%d\n", fake.port());
  std::fflush(stdout);
  if (steered) {
    // Ends with its input (or by a signal's default action).
    std::signal(SIGPIPE, SIG_IGN);
    brimvale::fakes::serve_steering_lines([&](const json& m) { return steer(fake, m); });
    return 0;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}
