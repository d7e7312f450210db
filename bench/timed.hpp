// Running a command of a benchmark as its own process under /usr/bin/time -v:
// wall time measured here, peak resident memory from time's report.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/google/client.hpp"

extern char** environ;

namespace bench {

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int code = -1;
};

inline Run timed(std::vector<std::string> argv) {
  namespace fs = std::filesystem;
  const std::string report = fs::temp_directory_path() / fmt::format("bench-time-{}.txt", ::getpid());
  std::vector<std::string> full = {"/usr/bin/time", "-v", "-o", report};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("Maximum resident set size (kbytes): ");
    if (at != std::string::npos) r.peak_kib = std::atol(line.c_str() + at + 36);
  }
  fs::remove(report);
  return r;
}

// The local fakes are reached directly, whatever proxy the environment names;
// the run's scratch folder is $BENCH_DIR (else /var/tmp) joined with
// "brimvale-bench-{name}-{pid}", made here.
inline std::filesystem::path bench_setup(const std::string& name) {
  namespace fs = std::filesystem;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  const char* dir = std::getenv("BENCH_DIR");
  const fs::path root = fs::path(dir ? dir : "/var/tmp") / fmt::format("brimvale-bench-{}-{}", name, ::getpid());
  fs::create_directories(root);
  return root;
}

// A Google client for `base` whose every token is "bench" (the fakes of the
// benchmarks accept any token); nullopt when no HTTP client can be made.
inline std::optional<brimvale::GoogleClient> bench_client(const std::string& base) {
  using namespace brimvale;
  auto http = HttpClient::create();
  if (!http) return std::nullopt;
  auto services = std::make_shared<GoogleServices>(GoogleServices{
      .http = *http,
      .token = [](const std::string&, bool, const CancelToken&) -> Result<std::string> { return std::string("bench"); },
  });
  return GoogleClient{.k = "bench", .drive_base = base, .photos_base = base, .shared = services};
}

}  // namespace bench
