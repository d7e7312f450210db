// get_file benchmark: 10,000 metadata reads of one Drive file from the fake
// Google server, first through get_file from 32 threads sharing one client,
// then by `curl --parallel --parallel-max 32` on the same URL, in the same
// run. Prints requests per second and how many connections the fake accepted
// for each (get_file should reuse a few dozen, not open 10,000).
//   bench_drive_get [requests] [threads]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/spawn_quiet.hpp"
#include "core/google/item.hpp"
#include "core/google/meta.hpp"
#include "core/google/url.hpp"
#include "platform/net/http_client.hpp"
#include "tests/fakes/google_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Distinct client ports among the logged requests: one per connection.
std::size_t connections(const brimvale::fakes::FakeGoogle& fake) {
  std::set<int> ports;
  for (const auto& r : fake.log()) ports.insert(r.remote_port);
  return ports.size();
}

void report(const std::string& who, int n, int ok, double seconds, std::size_t conns) {
  fmt::print("{:<36} {:>6} requests ({} ok) in {:6.3f} s: {:8.0f} req/s, {} connections\n", who, n, ok,
             seconds, n / seconds, conns);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);

  brimvale::fakes::FakeGoogle fake;
  fake.accept_token("tok-bench");
  auto http = brimvale::HttpClient::create();
  if (!http) return 1;
  brimvale::GoogleClient client{
      .k = "bench",
      .drive_base = fake.base(),
      .photos_base = fake.base(),
      .shared = std::make_shared<brimvale::GoogleServices>(brimvale::GoogleServices{
          .http = *http,
          .token = [](const std::string&, bool, const brimvale::CancelToken&) -> brimvale::Result<std::string> {
            return std::string("tok-bench");
          }})};
  fake.put_file({.id = "BenchFile1",
                       .meta = {{"name", "báo cáo.pdf"}, {"mimeType", "application/pdf"},
                                {"modifiedTime", "2024-05-01T10:20:30.123Z"}},
                       .content = std::string(4096, 'x')});

  // get_file, `threads` workers sharing one client.
  std::atomic<int> next{0}, ok{0};
  std::mutex fail_mu;
  std::string first_failure;
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (next.fetch_add(1) < requests) {
        auto item = brimvale::get_file(client, "BenchFile1", brimvale::CancelToken());
        if (item && item->size == 4096) {
          ++ok;
        } else {
          std::lock_guard lock(fail_mu);
          if (first_failure.empty()) first_failure = item ? "wrong record" : item.error().text();
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  report(fmt::format("get_file, {} threads", threads), requests, ok.load(), ours, connections(fake));
  if (!first_failure.empty()) fmt::print("  first failure: {}\n", first_failure);

  // curl on the very URL get_file sends, the same number of times.
  const std::string url = fmt::format("{}/drive/v3/files/BenchFile1?fields={}&supportsAllDrives=true",
                                      fake.base(), brimvale::percent_encode(brimvale::ITEM));
  char config[] = "/tmp/bench_drive_get_XXXXXX";
  const int fd = ::mkstemp(config);
  if (fd < 0) return 1;
  ::close(fd);
  {
    std::ofstream out(config);
    out << "header = \"Authorization: Bearer tok-bench\"\n";
    for (int i = 0; i < requests; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  fake.clear_log();
  std::vector<std::string> args = {"curl", "-s", "--parallel", "--parallel-max", std::to_string(threads),
                                   "--config", config};
  const auto theirs = brimvale::bench::run_quiet(args);
  if (!theirs) {
    fmt::print("curl: not found\n");
    ::unlink(config);
    return 0;
  }
  ::unlink(config);
  int served = 0;
  for (const auto& r : fake.log()) served += r.path == "/drive/v3/files/BenchFile1" ? 1 : 0;
  report(fmt::format("curl --parallel --parallel-max {}", threads), requests, served, *theirs,
         connections(fake));
  fmt::print("ratio get_file / curl: {:.2f}\n", *theirs / ours);
  return 0;
}
