// System calls of one command line, counted by `strace -f -c` (its children
// included). Header-only: each benchmark is its own executable.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/spawn_quiet.hpp"

namespace brimvale::bench {

// The total of strace's summary for `args`, written to `out` on the way; none
// when strace is missing or the summary has no total.
inline std::optional<double> syscalls_of(std::vector<std::string> args, const std::filesystem::path& out) {
  std::vector<std::string> traced{"strace", "-f", "-c", "-o", out.string()};
  traced.insert(traced.end(), args.begin(), args.end());
  if (!run_quiet(traced)) return std::nullopt;
  std::FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return std::nullopt;
  char line[512];
  std::optional<double> total;
  while (std::fgets(line, sizeof line, f)) {
    // "100.00    0.123456           1    123456      1234 total"
    if (std::string_view(line).find(" total") == std::string_view::npos) continue;
    double pct = 0, secs = 0, usecs = 0, calls = 0;
    if (std::sscanf(line, "%lf %lf %lf %lf", &pct, &secs, &usecs, &calls) == 4) total = calls;
  }
  std::fclose(f);
  return total;
}

}  // namespace brimvale::bench
