// Sync benchmarks, in one run:
//   1. a NAS sync with no change over a large tree (the whole run: both scans,
//      the plan, the state written) beside `rsync -a` and `rclone sync`
//      re-runs over the same tree;
//   2. the plan alone over n and 10n paths, to show its linear growth.
//
// Builds `files` files (0..1023 bytes, sparse) in `folders` folders under the
// temporary folder, copies them once with each tool (untimed), then times
// five no-change passes of each, alternately, and prints the medians. The tree
// is removed at the end.
//
//   bench_sync [files] [folders] [plan-paths]     defaults 100000 2000 100000
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/spawn_quiet.hpp"
#include "core/sync/plan.hpp"
#include "core/sync/run_sync.hpp"
#include "core/task/job_context.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace brimvale;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// One run of the engine over the pair; its result line.
std::string engine_run(const Pair& pair, const fs::path& state_dir) {
  TaskList jobs(1);
  auto task = new_task(jobs, "sync", "bench", "nas", 8, false);
  SyncRunInput in{std::make_shared<JobContext>(), task, pair, state_dir, [] { return true; }};
  auto r = run_sync(in);
  return r ? *r : "error: " + r.error().message();
}

void plan_bench(std::size_t n) {
  LocalListing local;
  RemoteListing remote;
  std::unordered_set<std::string> both;
  local.reserve(n);
  remote.reserve(n);
  both.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string rel = "g" + std::to_string(i / 50000) + "/f" + std::to_string(i / 50) + "/file-" + std::to_string(i) + ".jpg";
    local.emplace(rel, LocalFile{"/l/" + rel, rel, i % 1024, 1700000000});
    remote.emplace(rel, RemoteEntry{"", "/n/" + rel, i % 1024, 1700000001});
    both.insert(rel);
  }
  // Every tenth file changed on one side: some actions, mostly same.
  for (std::size_t i = 0; i < n; i += 10) {
    std::string rel = "g" + std::to_string(i / 50000) + "/f" + std::to_string(i / 50) + "/file-" + std::to_string(i) + ".jpg";
    local[rel].mtime += 100;
  }
  std::vector<double> times;
  std::size_t same = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto t0 = Steady::now();
    SyncPlan plan = plan_sync(local, remote, both, {"two", true, true});
    times.push_back(seconds_since(t0));
    same = plan.same.size();
  }
  std::printf("| plan, %zu paths (%zu same) | %.3f s | %.0f ns/path |\n", n, same, median(times),
              median(times) * 1e9 / static_cast<double>(n));
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::size_t plan_paths = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "brimvale-bench-sync-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path root = tmpl;
  const fs::path local = root / "local", nas = root / "nas", rsync_dst = root / "rsync", rclone_dst = root / "rclone";
  for (const fs::path& p : {local, nas, rsync_dst, rclone_dst}) fs::create_directories(p);

  auto t0 = Steady::now();
  for (int d = 0; d < folders; ++d) {
    const fs::path dir = local / ("g" + std::to_string(d / 50)) / ("f" + std::to_string(d % 50));
    fs::create_directories(dir);
    for (int i = d; i < files; i += folders) {
      const fs::path f = dir / ("file-" + std::to_string(i) + ".jpg");
      int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return 2;
      if (::ftruncate(fd, i % 1024) != 0) return 2;
      ::close(fd);
    }
  }
  std::printf("tree of %d files in %d folders made in %.1f s\n", files, folders, seconds_since(t0));

  Pair pair;
  pair.id = "pbench";
  pair.name = "bench";
  pair.local = local.string();
  pair.dest = DestNas{nas.string()};
  pair.mode = "two";
  pair.del = true;
  const fs::path state_dir = root / "state";

  t0 = Steady::now();
  const std::string first = engine_run(pair, state_dir);
  std::printf("first engine run: %s in %.1f s\n", first.c_str(), seconds_since(t0));
  const std::string src = local.string() + "/";
  const bool have_rsync = bench::run_quiet({"rsync", "-a", src, rsync_dst.string() + "/"}).has_value();
  const bool have_rclone =
      bench::run_quiet({"rclone", "sync", "--config", "/dev/null", local.string(), rclone_dst.string()}).has_value();

  std::vector<double> ours, rsync, rclone;
  std::string line;
  for (int pass = 0; pass < 6; ++pass) {  // pass 0 warms the cache
    t0 = Steady::now();
    line = engine_run(pair, state_dir);
    if (pass > 0) ours.push_back(seconds_since(t0));
    if (have_rsync) {
      auto s = bench::run_quiet({"rsync", "-a", src, rsync_dst.string() + "/"});
      if (pass > 0 && s) rsync.push_back(*s);
    }
    if (have_rclone) {
      auto s = bench::run_quiet({"rclone", "sync", "--config", "/dev/null", local.string(), rclone_dst.string()});
      if (pass > 0 && s) rclone.push_back(*s);
    }
  }
  std::printf("no-change engine run says: %s\n\n", line.c_str());
  std::printf("| work | median of 5 | vs rsync |\n|---|---:|---:|\n");
  const double r = rsync.empty() ? 0 : median(rsync);
  std::printf("| brimvale NAS sync, no change, %d files | %.3f s | %.2f× |\n", files, median(ours),
              r > 0 ? median(ours) / r : 0.0);
  if (!rsync.empty()) std::printf("| rsync -a (re-run) | %.3f s | 1.00× |\n", r);
  if (!rclone.empty()) std::printf("| rclone sync (re-run) | %.3f s | %.2f× |\n", median(rclone), r > 0 ? median(rclone) / r : 0.0);
  std::printf("\n| work | median of 5 | per path |\n|---|---:|---:|\n");
  plan_bench(plan_paths);
  plan_bench(plan_paths * 10);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
