// HTTP benchmark: 2,000 small POSTs to a loopback server, first through
// HttpClient from 32 threads, then by `curl --parallel --parallel-max 32`, in
// the same run. Prints requests per second and how many connections the
// server accepted (HttpClient should reuse a handful, not open 2,000).
//   bench_http [requests] [threads]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/spawn_quiet.hpp"
#include "platform/net/http_client.hpp"
#include "tests/fakes/account_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Server {
  httplib::Server svr;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::set<int> peers;
  std::atomic<int> served{0};

  Server() {
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_keep_alive_max_count(1000000);
    svr.set_tcp_nodelay(true);
    svr.Post("/bench", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        peers.insert(req.remote_port);
      }
      ++served;
      res.set_content(R"({"ok":1})", "application/json");
    });
    port = svr.bind_to_any_port("127.0.0.1");
    brimvale::fakes::widen_listen_backlog(port);
    thread = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    svr.stop();
    thread.join();
  }
  size_t take_connections() {
    std::lock_guard lock(mu);
    size_t n = peers.size();
    peers.clear();
    return n;
  }
};

void report(const char* who, int n, int ok, double seconds, size_t connections) {
  fmt::print("{:<40} {:>5} requests ({} ok) in {:6.3f} s: {:8.0f} req/s, {} connections\n", who, n,
             ok, seconds, n / seconds, connections);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  Server server;
  const std::string url = fmt::format("http://127.0.0.1:{}/bench", server.port);
  const std::string body = R"({"a":"orl_tok","force":0,"k":"bench"})";

  auto client = brimvale::HttpClient::create();
  if (!client) return 1;

  // HttpClient, `threads` workers sharing one client.
  std::atomic<int> next{0}, ok{0};
  std::mutex fail_mu;
  std::string first_failure;
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (next.fetch_add(1) < requests) {
        brimvale::HttpRequest req;
        req.method = "POST";
        req.url = url;
        req.headers.add("Content-Type", "application/json");
        req.body = brimvale::BodyBytes{body};
        req.timeout = std::chrono::seconds(30);
        auto r = client->send(req);
        if (r && r->status == 200) {
          ++ok;
        } else {
          std::lock_guard lock(fail_mu);
          if (first_failure.empty()) first_failure = r ? fmt::format("status {}", r->status) : r.error().text;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  report(fmt::format("HttpClient, {} threads", threads).c_str(), requests, ok.load(), ours,
         server.take_connections());
  if (!first_failure.empty()) fmt::print("  first failure: {}\n", first_failure);

  // The curl command line, same requests, same parallelism.
  const int before = server.served.load();
  std::string glob = fmt::format("{}?n=[1-{}]", url, requests);
  std::string par = std::to_string(threads);
  std::vector<std::string> args = {"curl",  "-s",  "--parallel", "--parallel-max", par,
                                   "-H",    "Content-Type: application/json",
                                   "-d",    body,  glob};
  const auto theirs = brimvale::bench::run_quiet(args);
  if (!theirs) {
    fmt::print("curl: not found\n");
    return 0;
  }
  report(fmt::format("curl --parallel --parallel-max {}", threads).c_str(), requests,
         server.served.load() - before, *theirs, server.take_connections());
  return 0;
}
