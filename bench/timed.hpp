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
