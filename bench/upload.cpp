// Resumable upload benchmark: FILES files of MIB MiB each, uploaded at once
// (one thread per file) by upload_file with CHUNK MiB chunks, beside one
// `curl -T` per file PUT to a session address of the same fake, in the same
// run. The fake runs as its own process (build/tests/fake-google) and keeps
// what it receives in files, so neither its memory nor its CPU counts as
// ours. Prints MB/s of both and our peak resident memory during the uploads
// (VmHWM, reset just before they start). Rounds alternate ours and curl.
//   bench_upload [files=4] [mib=256] [chunk_mb=32] [rounds=3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/fake_google_process.hpp"
#include "core/google/client.hpp"
#include "core/google/upload.hpp"
#include "platform/net/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brimvale::BodyBytes;
using brimvale::HttpClient;
using brimvale::HttpRequest;

void write_random_file(const fs::path& p, std::uint64_t bytes, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::FILE* f = std::fopen(p.c_str(), "wb");
  for (std::uint64_t done = 0; done < bytes; done += 8 * block.size()) {
    for (auto& w : block) w = gen();
    std::fwrite(block.data(), 1, std::min<std::uint64_t>(bytes - done, 8 * block.size()), f);
  }
  std::fclose(f);
}

// Opens a resumable session for one file and returns its address.
std::string open_session(const HttpClient& http, const std::string& base, const std::string& name,
                         std::uint64_t size) {
  HttpRequest r;
  r.method = "POST";
  r.url = base + "/upload/drive/v3/files?uploadType=resumable&fields=id";
  r.headers.add("Authorization", "Bearer bench");
  r.headers.add("Content-Type", "application/json");
  r.headers.add("X-Upload-Content-Length", std::to_string(size));
  r.body = BodyBytes{fmt::format(R"({{"name":"{}"}})", name)};
  auto res = http.send(r);
  if (!res || res->status != 200) return {};
  return res->headers.get("Location").value_or("");
}

std::uint64_t stored_bytes(const fs::path& store) {
  std::uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(store)) {
    if (e.is_regular_file() && e.path().extension() != ".part") n += e.file_size();
  }
  return n;
}

void empty_folder(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const std::uint64_t chunk_mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);

  const fs::path root = fs::temp_directory_path() / fmt::format("bench-upload-{}", ::getpid());
  const fs::path src = root / "src";
  const fs::path store = root / "store";
  fs::create_directories(src);
  fs::create_directories(store);
  const std::uint64_t size = mib * 1'048'576;
  std::vector<fs::path> paths;
  for (int i = 0; i < files; ++i) {
    paths.push_back(src / fmt::format("file{}.bin", i));
    write_random_file(paths.back(), size, static_cast<unsigned>(i + 1));
  }
  const double total_mb = static_cast<double>(size) * files / 1e6;

  bench::FakeGoogleProcess fake(store);
  if (fake.base.empty()) {
    fmt::print(stderr, "bench_upload: cannot start the fake\n");
    return 1;
  }
  auto http = HttpClient::create();
  if (!http) return 1;
  auto services = std::make_shared<const brimvale::GoogleServices>(brimvale::GoogleServices{
      .http = *http,
      .token = [](const std::string&, bool, const brimvale::CancelToken&) -> brimvale::Result<std::string> {
        return std::string("bench");
      },
      .bases = {.drive = fake.base, .photos = fake.base},
  });
  const brimvale::GoogleClient client = brimvale::google_client_new(services, "bench");

  fmt::print("{} files x {} MiB, {} MiB chunks, {} rounds; fake at {}\n", files, mib, chunk_mb, rounds, fake.base);
  std::vector<double> ours_mbs, curl_mbs;
  long peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    // Ours: one thread per file, as the upload job's workers.
    bench::reset_peak_rss();
    const long before_kib = bench::peak_rss_kib();
    std::vector<std::thread> workers;
    std::vector<std::string> errors(files);
    const auto t0 = Clock::now();
    for (int i = 0; i < files; ++i) {
      workers.emplace_back([&, i] {
        auto id = brimvale::upload_file(client, paths[i], paths[i].filename().string(), "root", std::nullopt,
                                        chunk_mb, nullptr, brimvale::CancelToken());
        if (!id) errors[i] = id.error().text();
      });
    }
    for (auto& w : workers) w.join();
    const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
    peak_kib = std::max(peak_kib, bench::peak_rss_kib());
    for (const auto& e : errors) {
      if (!e.empty()) fmt::print("  upload_file failed: {}\n", e);
    }
    const std::uint64_t ours_stored = stored_bytes(store);
    empty_folder(store);

    // curl -T of the same bytes, each to its own session address.
    std::vector<std::string> sessions;
    for (int i = 0; i < files; ++i) sessions.push_back(open_session(*http, fake.base, paths[i].filename().string(), size));
    std::vector<pid_t> pids;
    const auto t1 = Clock::now();
    for (int i = 0; i < files; ++i) pids.push_back(bench::spawn({"curl", "-s", "-T", paths[i].string(), sessions[i]}, -1));
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    const double curl_s = std::chrono::duration<double>(Clock::now() - t1).count();
    const std::uint64_t curl_stored = stored_bytes(store);
    empty_folder(store);

    ours_mbs.push_back(total_mb / ours_s);
    curl_mbs.push_back(total_mb / curl_s);
    fmt::print("round {}: upload_file {:7.1f} MB/s ({} bytes stored), curl -T {:7.1f} MB/s ({} bytes stored); "
               "our peak RSS {} MiB (at start {} MiB)\n",
               round + 1, ours_mbs.back(), ours_stored, curl_mbs.back(), curl_stored, peak_kib / 1024,
               before_kib / 1024);
  }
  std::sort(ours_mbs.begin(), ours_mbs.end());
  std::sort(curl_mbs.begin(), curl_mbs.end());
  const double ours = ours_mbs[ours_mbs.size() / 2];
  const double theirs = curl_mbs[curl_mbs.size() / 2];
  fmt::print("\n| tool | MB/s (median of {}) | peak memory |\n|---|---:|---:|\n", rounds);
  fmt::print("| upload_file, {} threads, {} MiB chunks | {:.0f} | {} MiB |\n", files, chunk_mb, ours, peak_kib / 1024);
  fmt::print("| curl -T, {} processes | {:.0f} | |\n", files, theirs);
  fmt::print("ratio {:.2f}x curl; memory goal {} MiB\n", ours / theirs, files * chunk_mb + 16);
  fs::remove_all(root);
  return 0;
}
