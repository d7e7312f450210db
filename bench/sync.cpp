// Sync benchmarks, in one run:
//   1. a NAS sync with no change over a large tree (the whole run: both scans,
//      the plan, the state read and kept) beside `rsync -a` and `rclone sync`
//      re-runs over the same tree, at each size asked for;
//   2. the plan alone over n and 10n paths, to show its linear growth.
//
// The tree holds 50 files (0..1023 bytes, sparse) a folder, 50 folders a
// group, under the temporary folder, and grows from one size to the next.
// At each size every tool first copies what is new (untimed), then each makes
// six no-change passes, the first to warm the cache; the tools take turns
// within a pass, in an order that rotates, so the machine's load falls on all
// of them alike. Medians of the last five, with the cost per file and the
// load average around the runs. The tree is removed at the end.
//
//   bench_sync [files,files,...] [plan-paths]     defaults 100000,500000 100000
//   bench_sync 20000 10000                        a quick run
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/spawn_quiet.hpp"
#include "core/jobs/download_bundle.hpp"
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
  return r ? *r : "error: " + r.error().text();
}

void plan_bench(std::size_t n) {
  LocalListing local;
  RemoteListing remote;
  PathSet both;
  local.reserve(n);
  remote.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string rel = "g" + std::to_string(i / 50000) + "/f" + std::to_string(i / 50) + "/file-" + std::to_string(i) + ".jpg";
    // Every tenth file changed on one side: some actions, mostly same.
    const std::int64_t mtime = i % 10 == 0 ? 1700000100 : 1700000000;
    local.insert_or_assign(rel, LocalFile{"/l/" + rel, rel, i % 1024, mtime});
    remote.insert_or_assign(rel, RemoteEntry{"", "/n/" + rel, i % 1024, 1700000001});
    both.insert(rel);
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

// Files [from, to) of the tree below `local`: file i in folder i / 50.
bool grow_tree(const fs::path& local, int from, int to) {
  for (int i = from; i < to; ++i) {
    const int d = i / 50;
    const fs::path dir = local / ("g" + std::to_string(d / 50)) / ("f" + std::to_string(d % 50));
    if (i % 50 == 0 || i == from) fs::create_directories(dir);
    const fs::path f = dir / ("file-" + std::to_string(i) + ".jpg");
    int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, i % 1024) == 0;
    ::close(fd);
    if (!sized) return false;
  }
  return true;
}

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f", l[0], l[1], l[2]);
  return buf;
}

struct Tool {
  std::string name;
  std::function<std::optional<double>()> run;
  std::vector<double> times;
};

// Medians and cost per file of the no-change passes over `files` files.
void sync_bench(int files, const Pair& pair, const fs::path& state_dir, const fs::path& rsync_dst,
                const fs::path& rclone_dst) {
  const std::string src = pair.local + "/";
  std::vector<Tool> tools;
  tools.push_back({"brimvale NAS sync", [&]() -> std::optional<double> {
                     const auto t0 = Steady::now();
                     const std::string line = engine_run(pair, state_dir);
                     if (!line.starts_with("Đã đồng bộ (")) {
                       std::printf("engine run did not find the tree unchanged: %s\n", line.c_str());
                       return std::nullopt;
                     }
                     return seconds_since(t0);
                   }, {}});
  // The first copy of what is new, untimed; a peer that is not installed is left out.
  auto t0 = Steady::now();
  const std::string first = engine_run(pair, state_dir);
  std::printf("first engine run: %s in %.1f s\n", first.c_str(), seconds_since(t0));
  const std::vector<std::string> rsync_args{"rsync", "-a", src, rsync_dst.string() + "/"};
  const std::vector<std::string> rclone_args{"rclone", "sync", "--config", "/dev/null", pair.local, rclone_dst.string()};
  if (bench::run_quiet(rsync_args)) tools.push_back({"rsync -a (re-run)", [=] { return bench::run_quiet(rsync_args); }, {}});
  if (bench::run_quiet(rclone_args)) {
    tools.push_back({"rclone sync (re-run)", [=] { return bench::run_quiet(rclone_args); }, {}});
  }
  const std::string load_before = load_average();
  for (int pass = 0; pass < 6; ++pass) {  // pass 0 warms the cache
    for (std::size_t k = 0; k < tools.size(); ++k) {
      Tool& tool = tools[(k + static_cast<std::size_t>(pass)) % tools.size()];
      const auto s = tool.run();
      if (pass > 0 && s) tool.times.push_back(*s);
    }
  }
  std::printf("load average before the passes %s, after %s (1, 5, 15 min)\n\n", load_before.c_str(),
              load_average().c_str());
  std::printf("| no change, %d files | median of 5 | per file | vs brimvale |\n|---|---:|---:|---:|\n", files);
  const double ours = tools[0].times.empty() ? 0 : median(tools[0].times);
  for (const Tool& tool : tools) {
    if (tool.times.empty()) continue;
    const double m = median(tool.times);
    std::printf("| %s | %.3f s | %.2f µs | %.2f× |\n", tool.name.c_str(), m, m * 1e6 / files,
                ours > 0 ? m / ours : 0.0);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  brimvale::map_large_allocations();  // as the program does at its start
  std::vector<int> sizes;
  for (std::string_view list = argc > 1 ? argv[1] : "100000,500000"; !list.empty();) {
    const std::size_t comma = std::min(list.find(','), list.size());
    sizes.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  std::sort(sizes.begin(), sizes.end());
  const std::size_t plan_paths = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "brimvale-bench-sync-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path root = tmpl;
  const fs::path local = root / "local", nas = root / "nas", rsync_dst = root / "rsync", rclone_dst = root / "rclone";
  for (const fs::path& p : {local, nas, rsync_dst, rclone_dst}) fs::create_directories(p);

  Pair pair;
  pair.id = "pbench";
  pair.name = "bench";
  pair.local = local.string();
  pair.dest = DestNas{nas.string()};
  pair.mode = "two";
  pair.del = true;
  const fs::path state_dir = root / "state";

  int made = 0;
  for (int files : sizes) {
    if (files <= made) continue;
    const auto t0 = Steady::now();
    if (!grow_tree(local, made, files)) return 2;
    std::printf("tree grown from %d to %d files (%d folders) in %.1f s\n", made, files, (files + 49) / 50,
                seconds_since(t0));
    made = files;
    sync_bench(files, pair, state_dir, rsync_dst, rclone_dst);
    std::fflush(stdout);
  }
  std::printf("| work | median of 5 | per path |\n|---|---:|---:|\n");
  plan_bench(plan_paths);
  plan_bench(plan_paths * 10);
  std::fflush(stdout);  // the removal of a large tree takes a while

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
