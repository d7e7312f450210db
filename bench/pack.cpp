// Packing throughput and ratio: our ZIP and 7z writers beside the usual
// command-line tools, on one generated mixed corpus, in one table.
//
//   bench_pack                       1 GiB corpus, medians of 5 rounds
//   BRIMVALE_BENCH_PACK_MB=96 BRIMVALE_BENCH_PACK_ROUNDS=3 bench_pack
//   BRIMVALE_BENCH_PACK_ONLY=7z BRIMVALE_BENCH_PACK_LEVELS=1,5 bench_pack
//
// The corpus (made once per run in a temporary folder, removed afterwards):
// text files, many small text files, "photos" and "videos" (random bytes
// under .jpg / .mp4 names, which our ZIP stores), incompressible .bin files
// and semi-structured .dat records. Our writers run on one thread and on
// every core the process may use (its affinity, so a `taskset` run counts
// only its own cores), beside the peers on one thread and with theirs on.
// Every row runs once a round, rows in turn, so the machine's load falls on
// all of them alike; a row's figure is its median over the rounds. MB/s is
// corpus MiB per wall-clock second; ratio is archive size over corpus size.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/pack/write_7z.hpp"
#include "core/pack/write_zip.hpp"
#include "platform/runtime/blocking.hpp"

namespace fs = std::filesystem;
using namespace brimvale;

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool sh(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string seven_zip() { return sh("command -v 7zz >/dev/null 2>&1") ? "7zz" : "7z"; }

struct Corpus {
  fs::path root;
  std::vector<LocalFile> files;
  std::uint64_t bytes = 0;
};

void write_file(Corpus& c, const std::string& rel, const std::string& data) {
  fs::path p = c.root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  // A fixed write time and an access time ahead of the clock, which reading
  // leaves alone: every row archives the same times, so our rows at 1 and n
  // threads give the same bytes.
  const timespec times[2] = {{::time(nullptr) + 2 * 86400, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  c.files.push_back(LocalFile{p, rel, data.size(), 1700000000});
  c.bytes += data.size();
}

Corpus make_corpus(const fs::path& root, std::uint64_t total) {
  Corpus c{root, {}, 0};
  std::mt19937_64 g(42);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::uint64_t v = g();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  };
  static const char* words[] = {"dữ", "liệu", "tệp", "ảnh", "Brimvale", "đồng", "bộ", "thư",
                                "mục", "lỗi", "INFO", "WARN", "upload", "drive", "photos", "nas"};
  auto text = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) {
      s += "2024-05-" + std::to_string(10 + g() % 20) + " " + std::to_string(g() % 24) + ":" +
           std::to_string(g() % 60) + " ";
      for (int w = 0; w < 8; ++w) s += std::string(words[g() % 16]) + " ";
      s += std::to_string(g() % 100000) + "\n";
    }
    s.resize(n);
    return s;
  };
  auto records = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) {
      std::uint32_t id = static_cast<std::uint32_t>(s.size() / 32);
      std::uint64_t r = g();
      s.append(reinterpret_cast<const char*>(&id), 4);
      s.append("REC\0", 4);
      s.append(reinterpret_cast<const char*>(&r), 4);  // half random
      s.append(20, static_cast<char>(r % 4));
    }
    s.resize(n);
    return s;
  };
  // Shares of the corpus by kind.
  struct Kind {
    double share;
    const char* ext;
    std::size_t lo, hi;
    std::function<std::string(std::size_t)> make;
  };
  std::vector<Kind> kinds = {
      {0.25, "txt", 4 << 10, 4 << 20, text},
      {0.10, "txt", 512, 16 << 10, text},
      {0.25, "jpg", 1 << 20, 6 << 20, random_bytes},
      {0.20, "mp4", 16 << 20, 64 << 20, random_bytes},
      {0.10, "bin", 256 << 10, 8 << 20, random_bytes},
      {0.10, "dat", 64 << 10, 8 << 20, records},
  };
  int n = 0;
  for (const Kind& k : kinds) {
    std::uint64_t want = static_cast<std::uint64_t>(k.share * static_cast<double>(total));
    std::uint64_t have = 0;
    while (have < want) {
      std::size_t size = k.lo + g() % (k.hi - k.lo);
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, want - have));
      if (size == 0) break;
      write_file(c, std::string(k.ext) + "/f" + std::to_string(n++) + "." + k.ext, k.make(size));
      have += size;
    }
  }
  return c;
}

struct Row {
  std::string format, tool;
  int level = 0;
  fs::path out;
  std::function<bool()> run;
  std::vector<double> seconds;
  std::uint64_t size = 0;
  bool ok = true;
};

void run_once(Row& r) {
  std::error_code ec;
  fs::remove(r.out, ec);
  auto t0 = std::chrono::steady_clock::now();
  const bool ok = r.run();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.size = fs::exists(r.out, ec) ? fs::file_size(r.out, ec) : 0;
  fs::remove(r.out, ec);
  r.ok = r.ok && ok;
  r.seconds.push_back(s);
  std::fprintf(stderr, "  %-4s %-40s %7.2f s %s\n", r.format.c_str(), r.tool.c_str(), s, ok ? "" : "FAILED");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The cores this process may run on.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

int main() {
  std::uint64_t mb = 1024;
  if (const char* e = std::getenv("BRIMVALE_BENCH_PACK_MB")) mb = std::strtoull(e, nullptr, 10);
  fs::path work = fs::temp_directory_path() / ("bv-bench-pack-" + std::to_string(::getpid()));
  fs::create_directories(work);
  std::fprintf(stderr, "making a %llu MiB corpus in %s\n", static_cast<unsigned long long>(mb),
               work.c_str());
  Corpus c = make_corpus(work / "corpus", mb << 20);
  const std::string corpus = quote((work / "corpus").string());
  const std::string z7 = seven_zip();
  // zip's -n takes the same stored list our writer uses, so both skip the media.
  const std::string stored =
      ".jpg:.jpeg:.png:.gif:.webp:.heic:.heif:.avif:.mp4:.mov:.m4v:.mkv:.avi:.mts:.m2ts:.mp3:.m4a:"
      ".aac:.zip:.rar:.7z:.gz:.bz2:.xz:.zst:.pdf:.docx:.xlsx:.pptx:.cr3:.dng:.arw:.nef:.raf";

  std::uint64_t rounds = 5;
  if (const char* e = std::getenv("BRIMVALE_BENCH_PACK_ROUNDS")) rounds = std::max<std::uint64_t>(1, std::strtoull(e, nullptr, 10));
  std::vector<Row> rows;
  CancelToken cancel;
  const unsigned cores = usable_cores();
  std::vector<unsigned> ours = {1};
  if (cores > 1) ours.push_back(cores);
  auto add = [&](std::string format, std::string tool, int level, fs::path out, std::function<bool()> run) {
    rows.push_back(Row{std::move(format), std::move(tool), level, std::move(out), std::move(run)});
  };
  const fs::path zip_out = work / "a.zip";
  const fs::path sz_out = work / "a.7z";
  for (int level : {1, 6, 9}) {
    for (unsigned t : ours) {
      add("zip", "brimvale -" + std::to_string(level) + ", " + std::to_string(t) + " threads", level, zip_out, [&, level, t] {
        std::atomic<std::uint64_t> done{0};
        return write_zip(c.files, zip_out.string(), level, cancel, done, t).has_value();
      });
    }
    add("zip", "zip -" + std::to_string(level) + " -n <stored list>", level, zip_out, [&, level] {
      return sh("cd " + corpus + " && zip -q -r -" + std::to_string(level) + " -n " + stored + " " +
                quote(zip_out.string()) + " .");
    });
    for (const char* mmt : {"1", "on"}) {
      add("zip", z7 + " a -tzip -mmt=" + mmt + " -mx=" + std::to_string(level), level, zip_out, [&, level, mmt] {
        return sh("cd " + corpus + " && " + z7 + " a -bd -bso0 -tzip -mmt=" + mmt + " -mx=" +
                  std::to_string(level) + " " + quote(zip_out.string()) + " . >/dev/null");
      });
    }
  }
  for (int level : {1, 5, 9}) {
    for (unsigned t : ours) {
      add("7z", "brimvale -" + std::to_string(level) + ", " + std::to_string(t) + " threads", level, sz_out, [&, level, t] {
        std::atomic<std::uint64_t> done{0};
        return run_blocking("pack_7z", [&] { return write_7z(c.files, sz_out.string(), level, cancel, done, t); })
            .has_value();
      });
    }
    for (const char* mmt : {"1", "on"}) {
      add("7z", z7 + " a -m0=lzma2 -mmt=" + mmt + " -ms=off -mx=" + std::to_string(level), level, sz_out, [&, level, mmt] {
        return sh("cd " + corpus + " && " + z7 + " a -bd -bso0 -t7z -m0=lzma2 -mmt=" + mmt + " -ms=off -mx=" +
                  std::to_string(level) + " " + quote(sz_out.string()) + " . >/dev/null");
      });
    }
  }
  if (const char* only = std::getenv("BRIMVALE_BENCH_PACK_ONLY")) {
    // A part of the table: the rows of one format ("zip" or "7z").
    std::erase_if(rows, [&](const Row& r) { return r.format != only; });
  }
  if (const char* levels = std::getenv("BRIMVALE_BENCH_PACK_LEVELS")) {
    // The rows of some levels only ("1,5"): the 1 GiB corpus at the levels
    // whose rows a run can afford.
    std::vector<int> keep;
    for (const char* p = levels; *p != '\0';) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) {
        ++p;
        continue;
      }
      keep.push_back(static_cast<int>(v));
      p = end;
    }
    std::erase_if(rows, [&](const Row& r) { return std::find(keep.begin(), keep.end(), r.level) == keep.end(); });
  }
  for (std::uint64_t round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %llu of %llu\n", static_cast<unsigned long long>(round + 1),
                 static_cast<unsigned long long>(rounds));
    for (Row& r : rows) run_once(r);
  }
  fs::remove_all(work);

  std::printf("Corpus: %.0f MiB, %zu files (25%% text, 10%% small text, 25%% .jpg, 20%% .mp4, 10%% random .bin, "
              "10%% records .dat); %u cores; medians of %llu rounds\n\n",
              static_cast<double>(c.bytes) / (1 << 20), c.files.size(), cores, static_cast<unsigned long long>(rounds));
  // spread: the slowest and the fastest round apart, as a share of the median.
  std::printf("| format | tool | MB/s | spread | ratio | bytes |\n|---|---|---:|---:|---:|---:|\n");
  for (const Row& r : rows) {
    if (!r.ok) {
      std::printf("| %s | %s | failed | | | |\n", r.format.c_str(), r.tool.c_str());
      continue;
    }
    const double mid = median(r.seconds);
    const auto [lo, hi] = std::minmax_element(r.seconds.begin(), r.seconds.end());
    std::printf("| %s | %s | %.1f | %.0f%% | %.3f | %llu |\n", r.format.c_str(), r.tool.c_str(),
                static_cast<double>(c.bytes) / (1 << 20) / mid, 100 * (*hi - *lo) / mid,
                static_cast<double>(r.size) / static_cast<double>(c.bytes), static_cast<unsigned long long>(r.size));
  }
  return 0;
}
