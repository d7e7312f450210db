// NAS upload to a local folder: the upload job (run_upload_job to a NAS
// destination: the listing, THREADS workers copying through ".part" files,
// one syncfs per written file system at the end) beside `cp -a`, `rsync -a`
// and `rclone copy --transfers 8` of the same tree, in the same run. Two
// trees: 20,000 files of 4 KiB in 100 folders, and 4 files of 256 MiB. The
// other tools do not flush what they wrote, so each is also timed with a
// `sync -f` of the target after it, which is what ours includes. Each round
// runs every tool once, the order rotating from round to round, so a change
// in the machine's load falls on every tool alike; medians. Then each tool
// once more under `strace -f -c`, for its system calls a file (ours in a
// child process of this benchmark that runs the job alone).
//   bench_upload_nas [small_files=20000] [large_mib=256] [threads=8] [rounds=5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fake_google_process.hpp"
#include "bench/syscalls.hpp"
#include "core/jobs/upload_job.hpp"
#include "core/task/job_context.hpp"
#include "core/task/task.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_random(const fs::path& p, std::uint64_t bytes, std::mt19937_64& gen) {
  fs::create_directories(p.parent_path());
  std::vector<std::uint64_t> block(std::min<std::uint64_t>(1 << 17, (bytes + 7) / 8));  // at most 1 MiB
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t done = 0; done < bytes; done += 8 * block.size()) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(bytes - done, 8 * block.size())));
  }
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Row {
  std::string tool;
  std::vector<double> plain, synced;  // seconds per round
};

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "unknown";
  return fmt::format("{:.1f} {:.1f} {:.1f}", l[0], l[1], l[2]);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of the upload job from `src` into `dst`; true when every file went.
bool upload_once(const fs::path& src, const fs::path& dst, std::uint64_t files, std::uint64_t threads) {
  brimvale::TaskList jobs(1);
  brimvale::Settings cfg;
  cfg.skip_dup = false;
  cfg.keep_tree = true;
  auto ctx = std::make_shared<brimvale::JobContext>(brimvale::JobContext{cfg, nullptr});
  auto task = brimvale::new_task(jobs, "up", "bench", "NAS", threads, false);
  brimvale::UpReq rq{{src.string()}, brimvale::DestNas{dst.string()}, std::nullopt, ""};
  auto r = brimvale::run_upload_job(rq, ctx, task);
  const bool ok = r.has_value() && task->ok.load() == files;
  if (!ok) fmt::print("  upload job: {} ({} ok)\n", r ? *r : r.error().text(), task->ok.load());
  return ok;
}

// The command line of a peer into `dst`.
std::vector<std::string> peer_args(const std::string& tool, const fs::path& src, const fs::path& dst) {
  if (tool == "rsync -a") return {"rsync", "-a", src.string(), dst.string() + "/"};
  if (tool == "cp -a") return {"cp", "-a", src.string(), dst.string() + "/"};
  return {"rclone", "copy", "-q", "--config", "/dev/null", "--transfers", "8", src.string(),
          (dst / src.filename()).string()};
}

// One tree, every tool, `rounds` times in rotating order; prints the table.
void run_tree(const std::string& title, const fs::path& src, const fs::path& work, std::uint64_t bytes,
              std::uint64_t files, std::uint64_t threads, int rounds, const std::string& self) {
  const fs::path dst = work / "dst";
  std::vector<Row> rows = {{fmt::format("upload job, {} threads", threads), {}, {}},
                           {"cp -a", {}, {}},
                           {"rsync -a", {}, {}},
                           {"rclone copy --transfers 8", {}, {}}};
  auto empty_dst = [&] {
    fs::remove_all(dst);
    fs::create_directories(dst);
    bench::run({"sync", "-f", dst.string()});
  };
  const std::string load_before = load_average();
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the cache
    for (std::size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + static_cast<std::size_t>(round)) % rows.size()];
      empty_dst();
      const auto t0 = Clock::now();
      const bool ok = row.tool.starts_with("upload job") ? upload_once(src, dst, files, threads)
                                                         : bench::run(peer_args(row.tool, src, dst));
      const double plain = seconds_since(t0);
      bench::run({"sync", "-f", dst.string()});
      const double synced = seconds_since(t0);
      if (!ok) fmt::print("  {} failed in round {}\n", row.tool, round);
      if (round == 0 || !ok) continue;
      row.plain.push_back(plain);
      row.synced.push_back(synced);
    }
  }
  const std::string load_after = load_average();
  std::vector<std::optional<double>> calls;
  const fs::path trace = work / "strace.txt";
  for (const Row& row : rows) {
    empty_dst();
    calls.push_back(brimvale::bench::syscalls_of(row.tool.starts_with("upload job")
                                           ? std::vector<std::string>{self, "--child", src.string(), dst.string(),
                                                                      std::to_string(files), std::to_string(threads)}
                                           : peer_args(row.tool, src, dst),
                                       trace));
  }
  fs::remove_all(dst);
  const double cp = median(rows[1].synced), rsync = median(rows[2].synced);
  fmt::print("\n{} (medians of {} rounds; load average before {}, after {})\n\n"
             "| tool | time | with sync -f | MB/s (with sync) | × cp -a (with sync) | × rsync (with sync) | "
             "system calls a file |\n|---|---:|---:|---:|---:|---:|---:|\n",
             title, rounds, load_before, load_after);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    if (row.synced.empty()) continue;
    const double s = median(row.synced);
    fmt::print("| {} | {:.2f} s | {:.2f} s | {:.0f} | {:.2f} | {:.2f} | {} |\n", row.tool, median(row.plain), s,
               bytes / 1e6 / s, s / cp, s / rsync, calls[k] ? fmt::format("{:.1f}", *calls[k] / files) : "–");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--child") {
    return upload_once(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10)) ? 0
                                                                                                                 : 1;
  }
  const std::uint64_t small = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::uint64_t large_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const std::uint64_t threads = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  const fs::path work = fs::temp_directory_path() / fmt::format("bench-upload-nas-{}", ::getpid());
  std::mt19937_64 gen(7);

  const fs::path small_src = work / "small" / "tree";
  for (std::uint64_t i = 0; i < small; ++i) write_random(small_src / fmt::format("d{:03}/f{:05}.bin", i % 100, i), 4096, gen);
  const fs::path large_src = work / "large" / "tree";
  for (int i = 0; i < 4; ++i) write_random(large_src / fmt::format("big{}.bin", i), large_mib * 1'048'576, gen);

  run_tree(fmt::format("{} × 4 KiB in 100 folders", small), small_src, work / "small", small * 4096, small, threads,
           rounds, argv[0]);
  run_tree(fmt::format("4 × {} MiB", large_mib), large_src, work / "large", 4 * large_mib * 1'048'576, 4, threads,
           rounds, argv[0]);
  fs::remove_all(work);
  return 0;
}
