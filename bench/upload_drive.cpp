// Drive upload of many small files: FILES files of KIB KiB each, sent by the
// upload job's Drive branch (upload_drive_items: THREADS workers under the
// task's pool, one multipart request per file, folders and retries as in a
// real job) beside `curl --parallel --parallel-max THREADS` POSTing the same
// multipart bodies to the same fake, in the same run. The fake runs as its own
// process (build/tests/fake-google) and keeps what it receives in files.
// Rounds alternate ours and curl; prints files/s and MB/s of both and our
// peak resident memory.
//   bench_upload_drive [files=2000] [kib=64] [threads=32] [rounds=3]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fake_google_process.hpp"
#include "core/google/client.hpp"
#include "core/google/upload.hpp"
#include "core/jobs/upload_drive.hpp"
#include "core/task/task.hpp"
#include "platform/mime.hpp"
#include "platform/net/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::size_t stored_files(const fs::path& store) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(store)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void empty_folder(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::size_t kib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  const std::uint64_t threads = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);

  const fs::path root = fs::temp_directory_path() / fmt::format("bench-upload-drive-{}", ::getpid());
  const fs::path src = root / "src", bodies = root / "bodies", store = root / "store";
  fs::create_directories(src);
  fs::create_directories(bodies);
  fs::create_directories(store);

  bench::FakeGoogleProcess fake(store);
  if (fake.base.empty()) {
    fmt::print(stderr, "bench_upload_drive: cannot start the fake\n");
    return 1;
  }

  // The files, and for curl the very bodies upload_file sends for them.
  std::vector<brimvale::LocalFile> items;
  const std::string url =
      fake.base + "/upload/drive/v3/files?uploadType=multipart&fields=id&supportsAllDrives=true";
  const fs::path config = root / "curl.cfg";
  {
    std::ofstream cfg(config);
    for (int i = 0; i < files; ++i) {
      const std::string name = fmt::format("f{:05}.bin", i);
      const fs::path p = src / name;
      const std::string content = random_bytes(kib * 1024, static_cast<unsigned>(i + 1));
      std::ofstream(p, std::ios::binary) << content;
      items.push_back(brimvale::LocalFile{p, name, content.size(), 0});
      struct stat st {};
      ::stat(p.c_str(), &st);
      const auto meta = brimvale::upload_metadata(
          name, "root", false, brimvale::rfc3339_utc(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)));
      const auto mp = brimvale::multipart_body(meta.dump(), brimvale::mime_for_file_name(name), content);
      const fs::path body = bodies / fmt::format("{}.body", i);
      std::ofstream(body, std::ios::binary) << mp.body;
      if (i > 0) cfg << "next\n";  // a "next" after the last would add a transfer without a URL
      cfg << fmt::format("url = \"{}\"\nrequest = \"POST\"\nheader = \"Content-Type: multipart/related; boundary={}\"\n"
                         "header = \"Authorization: Bearer bench\"\ndata-binary = \"@{}\"\noutput = \"/dev/null\"\n",
                         url, mp.boundary, body.string());
    }
  }
  const double total_mb = static_cast<double>(kib) * 1024 * files / 1e6;

  auto http = brimvale::HttpClient::create();
  if (!http) return 1;
  auto services = std::make_shared<const brimvale::GoogleServices>(brimvale::GoogleServices{
      .http = *http,
      .token = [](const std::string&, bool, const brimvale::CancelToken&) -> brimvale::Result<std::string> {
        return std::string("bench");
      },
      .bases = {.drive = fake.base, .photos = fake.base},
  });
  const brimvale::GoogleClient client = brimvale::google_client_new(services, "bench");
  brimvale::Settings cfg;
  cfg.skip_dup = false;
  brimvale::TaskList jobs(1);

  fmt::print("{} files x {} KiB, {} threads, {} rounds; fake at {}\n", files, kib, threads, rounds, fake.base);
  std::vector<double> ours_fps, curl_fps;
  long peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    auto task = brimvale::new_task(jobs, "up", "bench", "Drive", threads, false);
    bench::reset_peak_rss();
    const auto t0 = Clock::now();
    auto sent = brimvale::upload_drive_items(items, client, cfg, task, brimvale::DestDrive{"bench", "root", ""});
    const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
    peak_kib = std::max(peak_kib, bench::peak_rss_kib());
    if (!sent || task->ok.load() != static_cast<std::uint64_t>(files)) {
      fmt::print("  upload_drive_items: {} ok, {} failed{}\n", task->ok.load(), task->err.load(),
                 sent ? "" : " (" + sent.error().text() + ")");
    }
    const std::size_t ours_stored = stored_files(store);
    empty_folder(store);

    const auto t1 = Clock::now();
    const bool curl_ok = bench::run({"curl", "-s", "--parallel", "--parallel-max", std::to_string(threads),
                                     "--parallel-immediate", "-K", config.string()});
    const double curl_s = std::chrono::duration<double>(Clock::now() - t1).count();
    const std::size_t curl_stored = stored_files(store);
    empty_folder(store);

    ours_fps.push_back(files / ours_s);
    curl_fps.push_back(files / curl_s);
    fmt::print("round {}: upload_drive_items {:7.0f} files/s ({} stored), curl --parallel {:7.0f} files/s "
               "({} stored{}); our peak RSS {} MiB\n",
               round + 1, ours_fps.back(), ours_stored, curl_fps.back(), curl_stored, curl_ok ? "" : ", curl failed",
               peak_kib / 1024);
  }
  std::sort(ours_fps.begin(), ours_fps.end());
  std::sort(curl_fps.begin(), curl_fps.end());
  const double ours = ours_fps[ours_fps.size() / 2], theirs = curl_fps[curl_fps.size() / 2];
  const double per_mb = total_mb / files;
  fmt::print("\n| tool | files/s | MB/s | peak memory |\n|---|---:|---:|---:|\n");
  fmt::print("| upload_drive_items, {} threads | {:.0f} | {:.0f} | {} MiB |\n", threads, ours, ours * per_mb,
             peak_kib / 1024);
  fmt::print("| curl --parallel --parallel-max {} | {:.0f} | {:.0f} | |\n", threads, theirs, theirs * per_mb);
  fmt::print("ratio {:.2f}x curl (medians of {})\n", ours / theirs, rounds);
  fs::remove_all(root);
  return 0;
}
