// Sync benchmarks, in one run:
//   1. a NAS sync with no change over a large tree (the whole run: both scans,
//      the plan, the state read and kept) beside `rsync -a` and `rclone sync`
//      re-runs over the same tree, at each size asked for;
//   2. the plan alone over n and 10n paths, to show its linear growth.
//
// Each size has a tree of its own, 50 files (0..1023 bytes, sparse) a folder,
// 50 folders a group, under the temporary folder. Every tool first copies each
// tree (untimed); then six no-change passes, the first to warm the cache, each
// running every tool over every tree in an order that rotates, so the
// machine's load falls on all sizes and tools alike. Medians of the last five,
// with the cost per file and the load average around the passes. The trees are
// removed at the end.
//
//   bench_sync [files,files,...] [plan-paths]     defaults 100000,500000 100000
//   bench_sync 20000 10000                        a quick run
//
// The first sync, `bench_sync --first [files] [kib] [rounds]` (defaults
// 20000 4 5): a NAS pair (two-way, deletions on) from a tree of `files` files
// of `kib` KiB (50 a folder) to an empty folder on the same disk, beside
// `cp -a`, `rsync -a` and `rclone copy` of the tree into an empty folder,
// each followed by `sync -f` of the target (ours flushes itself: one syncfs
// per written file system); rounds rotate the order, medians. Then each tool
// once more under `strace -f -c`, for its system calls per file (ours in a
// child process of this benchmark that runs the engine alone).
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

#include <fmt/format.h>

#include "bench/spawn_quiet.hpp"
#include "bench/syscalls.hpp"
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

// One size's tree, with the pair, the peers' copies and the tools run over it.
struct Tree {
  int files = 0;
  Pair pair;
  fs::path state_dir;
  std::vector<Tool> tools;
};

// The tree of `files` files below `root`, copied once by every tool (untimed);
// a peer that is not installed is left out.
std::optional<Tree> make_tree(const fs::path& root, int files) {
  Tree t;
  t.files = files;
  const fs::path local = root / "local", nas = root / "nas", rsync_dst = root / "rsync", rclone_dst = root / "rclone";
  for (const fs::path& p : {local, nas, rsync_dst, rclone_dst}) fs::create_directories(p);
  t.pair.id = "pbench";
  t.pair.name = "bench";
  t.pair.local = local.string();
  t.pair.dest = DestNas{nas.string()};
  t.pair.mode = "two";
  t.pair.del = true;
  t.state_dir = root / "state";
  auto t0 = Steady::now();
  if (!grow_tree(local, 0, files)) return std::nullopt;
  std::printf("tree of %d files (%d folders) made in %.1f s\n", files, (files + 49) / 50, seconds_since(t0));
  t0 = Steady::now();
  const std::string first = engine_run(t.pair, t.state_dir);
  std::printf("first engine run: %s in %.1f s\n", first.c_str(), seconds_since(t0));
  t.tools.push_back({"brimvale NAS sync", [pair = t.pair, state_dir = t.state_dir]() -> std::optional<double> {
                       const auto start = Steady::now();
                       const std::string line = engine_run(pair, state_dir);
                       if (!line.starts_with("Đã đồng bộ (")) {
                         std::printf("engine run did not find the tree unchanged: %s\n", line.c_str());
                         return std::nullopt;
                       }
                       return seconds_since(start);
                     }, {}});
  const std::vector<std::string> rsync_args{"rsync", "-a", t.pair.local + "/", rsync_dst.string() + "/"};
  const std::vector<std::string> rclone_args{"rclone", "sync", "--config", "/dev/null", t.pair.local, rclone_dst.string()};
  if (bench::run_quiet(rsync_args)) t.tools.push_back({"rsync -a (re-run)", [=] { return bench::run_quiet(rsync_args); }, {}});
  if (bench::run_quiet(rclone_args)) {
    t.tools.push_back({"rclone sync (re-run)", [=] { return bench::run_quiet(rclone_args); }, {}});
  }
  std::fflush(stdout);
  return t;
}

// Six no-change passes, the first to warm the cache. Each pass runs every
// tool over every tree, both orders rotating, so a change in the machine's
// load falls on every size and every tool alike.
void run_passes(std::vector<Tree>& trees) {
  const std::string load_before = load_average();
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // (tree, tool)
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t k = 0; k < trees[i].tools.size(); ++k) runs.emplace_back(i, k);
  }
  for (int pass = 0; pass < 6; ++pass) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const auto [i, k] = runs[(r + static_cast<std::size_t>(pass)) % runs.size()];
      Tool& tool = trees[i].tools[k];
      const auto s = tool.run();
      if (pass > 0 && s) tool.times.push_back(*s);
    }
  }
  std::printf("\nload average before the passes %s, after %s (1, 5, 15 min)\n\n", load_before.c_str(),
              load_average().c_str());
}

// Medians and cost per file of one tree's passes.
void report(const Tree& t) {
  std::printf("| no change, %d files | median of 5 | per file | vs brimvale |\n|---|---:|---:|---:|\n", t.files);
  const double ours = t.tools[0].times.empty() ? 0 : median(t.tools[0].times);
  for (const Tool& tool : t.tools) {
    if (tool.times.empty()) continue;
    const double m = median(tool.times);
    std::printf("| %s | %.3f s | %.2f µs | %.2f× |\n", tool.name.c_str(), m, m * 1e6 / t.files,
                ours > 0 ? m / ours : 0.0);
  }
  std::printf("\n");
}

// A tree of `files` files of `kib` KiB, 50 a folder, with distinct bytes.
bool fill_tree(const fs::path& root, int files, int kib) {
  std::string block(static_cast<std::size_t>(kib) << 10, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("g" + std::to_string(i / 2500)) / ("f" + std::to_string(i / 50 % 50));
    if (i % 50 == 0) fs::create_directories(dir);
    const std::string name = std::to_string(i);
    block.replace(0, name.size(), name);
    const int fd = ::open((dir / ("file-" + name + ".bin")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    ::close(fd);
    if (!written) return false;
  }
  return true;
}

Pair first_pair(const fs::path& local, const fs::path& nas) {
  Pair p;
  p.id = "pfirst";
  p.name = "first";
  p.local = local.string();
  p.dest = DestNas{nas.string()};
  p.mode = "two";
  p.del = true;
  return p;
}

void empty_folder(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p);
}

int first_sync_bench(int files, int kib, int rounds, const char* self) {
  std::string tmpl = (fs::temp_directory_path() / "brimvale-bench-first-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path root = tmpl, src = root / "src", dst = root / "dst", state = root / "state";
  if (!fill_tree(src, files, kib)) return 2;
  const std::string s = src.string(), d = dst.string();
  std::vector<Tool> tools;
  tools.push_back({"brimvale NAS sync (first run)", [&]() -> std::optional<double> {
                     empty_folder(dst);
                     std::error_code ec;
                     fs::remove_all(state, ec);
                     const auto t0 = Steady::now();
                     const std::string line = engine_run(first_pair(src, dst), state);
                     const double took = seconds_since(t0);
                     if (!line.starts_with("Đồng bộ xong: " + std::to_string(files) + " lên")) {
                       std::printf("the first run did not copy the tree: %s\n", line.c_str());
                       return std::nullopt;
                     }
                     return took;
                   }, {}});
  auto peer = [&](std::string name, std::vector<std::string> args) {
    tools.push_back({std::move(name), [&, args]() -> std::optional<double> {
                       empty_folder(dst);
                       const auto t0 = Steady::now();
                       if (!bench::run_quiet(args) || !bench::run_quiet({"sync", "-f", d})) return std::nullopt;
                       return seconds_since(t0);
                     }, {}});
  };
  peer("cp -a + sync -f", {"cp", "-a", s + "/.", d});
  peer("rsync -a + sync -f", {"rsync", "-a", s + "/", d + "/"});
  peer("rclone copy + sync -f", {"rclone", "copy", "--config", "/dev/null", s, d});
  const std::string load_before = load_average();
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the cache
    for (std::size_t k = 0; k < tools.size(); ++k) {
      Tool& t = tools[(k + static_cast<std::size_t>(r)) % tools.size()];
      const auto took = t.run();
      if (r > 0 && took) t.times.push_back(*took);
    }
  }
  const std::string load_after = load_average();
  // System calls: each tool once more under strace.
  std::vector<std::optional<double>> calls;
  const fs::path trace = root / "strace.txt";
  empty_folder(dst);
  fs::remove_all(state);
  calls.push_back(bench::syscalls_of({self, "--first-child", s, d, state.string()}, trace));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cp", "-a", s + "/.", d}, {"rsync", "-a", s + "/", d + "/"},
        {"rclone", "copy", "--config", "/dev/null", s, d}}) {
    empty_folder(dst);
    calls.push_back(bench::syscalls_of(args, trace));
  }
  std::printf("\nfirst sync of %d × %d KiB, load average before %s, after %s (1, 5, 15 min)\n\n", files, kib,
              load_before.c_str(), load_after.c_str());
  std::printf("| first sync, %d × %d KiB | median of %d | × cp -a | system calls a file |\n|---|---:|---:|---:|\n",
              files, kib, rounds);
  const double cp = tools[1].times.empty() ? 0 : median(tools[1].times);
  for (std::size_t k = 0; k < tools.size(); ++k) {
    if (tools[k].times.empty()) continue;
    const double m = median(tools[k].times);
    std::printf("| %s | %.3f s | %.2f | %s |\n", tools[k].name.c_str(), m, cp > 0 ? m / cp : 0.0,
                calls[k] ? fmt::format("{:.1f}", *calls[k] / files).c_str() : "–");
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  brimvale::map_large_allocations();  // as the program does at its start
  if (argc == 5 && std::string_view(argv[1]) == "--first-child") {
    const std::string line = engine_run(first_pair(argv[2], argv[3]), argv[4]);
    return line.starts_with("Đồng bộ xong") ? 0 : 1;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--first") {
    return first_sync_bench(argc > 2 ? std::atoi(argv[2]) : 20000, argc > 3 ? std::atoi(argv[3]) : 4,
                            argc > 4 ? std::atoi(argv[4]) : 5, argv[0]);
  }
  std::vector<int> sizes;
  for (std::string_view list = argc > 1 ? argv[1] : "100000,500000"; !list.empty();) {
    const std::size_t comma = std::min(list.find(','), list.size());
    sizes.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::erase_if(sizes, [](int n) { return n <= 0; });
  const std::size_t plan_paths = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "brimvale-bench-sync-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path root = tmpl;

  std::vector<Tree> trees;
  for (int files : sizes) {
    auto t = make_tree(root / std::to_string(files), files);
    if (!t) return 2;
    trees.push_back(std::move(*t));
  }
  run_passes(trees);
  for (const Tree& t : trees) report(t);
  std::printf("| work | median of 5 | per path |\n|---|---:|---:|\n");
  plan_bench(plan_paths);
  plan_bench(plan_paths * 10);
  std::fflush(stdout);  // the removal of a large tree takes a while

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
