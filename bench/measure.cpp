// measure over a large tree beside find + awk, in the same run.
//
// Builds 100,000 files (sizes 0..4095 bytes, sparse) in 2,000 folders under the
// temporary folder, warms the cache with one pass of each, then times five
// passes of each alternately and prints the medians and their ratio. Both must
// agree on the count and the byte total. The tree is removed at the end.
//
//   bench_measure [files-per-folder] [folders]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/local/measure.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
  std::uint64_t files = 0, bytes = 0;
};

// find DIR -type f -printf '%s\n' | awk: the folder is passed as an argument, never spliced into the script.
Totals run_find(const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const char* script = "find \"$1\" -type f -printf '%s\\n' | awk '{s+=$1; n++} END {printf \"%d %d\\n\", n, s}'";
  const char* argv[] = {"sh", "-c", script, "sh", dir.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "sh", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Totals t;
  unsigned long long f = 0, b = 0;
  if (std::sscanf(out.c_str(), "%llu %llu", &f, &b) == 2) t = {f, b};
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int per_folder = argc > 1 ? std::atoi(argv[1]) : 50;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "brimvale-bench-measure-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const std::string root = tmpl;

  auto t0 = Clock::now();
  std::uint64_t want_bytes = 0;
  for (int d = 0; d < folders; ++d) {
    // 40 folders of 50 folders each: some depth, as a photo library has.
    const std::string dir = root + "/g" + std::to_string(d / 50) + "/f" + std::to_string(d % 50);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < per_folder; ++i) {
      const std::string p = dir + "/IMG_" + std::to_string(i) + ".jpg";
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return 2;
      const off_t size = (d * per_folder + i) % 4096;
      if (::ftruncate(fd, size) != 0) return 2;
      ::close(fd);
      want_bytes += static_cast<std::uint64_t>(size);
    }
  }
  const double build_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::uint64_t want_files = static_cast<std::uint64_t>(per_folder) * folders;
  std::printf("tree: %llu files in %d folders, %llu bytes, built in %.1f s\n",
              static_cast<unsigned long long>(want_files), folders,
              static_cast<unsigned long long>(want_bytes), build_s);

  // One warm-up pass of each, then five timed passes, alternating.
  brimvale::MeasureTotal m = brimvale::measure_paths({root});
  Totals f = run_find(root);
  std::vector<double> ours, theirs;
  for (int r = 0; r < 5; ++r) {
    auto a = Clock::now();
    m = brimvale::measure_paths({root});
    auto b = Clock::now();
    f = run_find(root);
    auto c = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  std::filesystem::remove_all(root);

  const bool agree = m.files == want_files && m.bytes == want_bytes && f.files == want_files &&
                     f.bytes == want_bytes;
  std::printf("measure:    %llu files, %llu bytes, median %.1f ms\n",
              static_cast<unsigned long long>(m.files), static_cast<unsigned long long>(m.bytes),
              median(ours));
  std::printf("find + awk: %llu files, %llu bytes, median %.1f ms\n",
              static_cast<unsigned long long>(f.files), static_cast<unsigned long long>(f.bytes),
              median(theirs));
  std::printf("ratio measure / find: %.2f%s\n", median(ours) / median(theirs),
              agree ? "" : "  (TOTALS DISAGREE)");
  return agree ? 0 : 1;
}
