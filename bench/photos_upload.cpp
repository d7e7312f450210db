// Photos upload memory: uploads one sparse file (3 GiB by default) with
// upload_bytes to a loopback server that reads the body as it arrives and
// keeps only a count, and reports the uploader's peak resident memory as
// /usr/bin/time -v measures it. The upload streams from disk, so the peak
// must stay far below the file's size (goal: under 100 MB).
//   bench_photos_upload [MiB]        measure (runs itself under /usr/bin/time -v)
//   bench_photos_upload --child MiB  the measured run
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/google/photos_media.hpp"
#include "platform/net/http_client.hpp"

extern char** environ;

namespace {

using namespace brimvale;

int child(std::uint64_t mib) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / fmt::format("brimvale-bench-photos-{}.mp4", ::getpid());
  const std::uint64_t size = mib << 20;
  {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      std::perror("sparse file");
      return 1;
    }
    ::close(fd);
  }

  httplib::Server svr;
  std::atomic<std::uint64_t> received{0};
  svr.Post("/v1/uploads", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
    read([&](const char*, std::size_t n) {
      received += n;
      return true;
    });
    res.set_content("upload-token-1", "text/plain");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto http = HttpClient::create();
  if (!http) return 1;
  auto services = std::make_shared<GoogleServices>(GoogleServices{
      .http = *http,
      .token = [](const std::string&, bool, const CancelToken&) -> Result<std::string> { return std::string("t"); },
  });
  GoogleClient client{.k = "acc1", .photos_base = fmt::format("http://127.0.0.1:{}", port), .shared = services};
  std::atomic<std::uint64_t> counter{0};
  const auto t0 = std::chrono::steady_clock::now();
  Result<std::string> token = upload_bytes(client, file, counter, CancelToken());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  svr.stop();
  serving.join();
  std::filesystem::remove(file);
  if (!token) {
    std::fprintf(stderr, "upload failed: %s\n", token.error().text().c_str());
    return 1;
  }
  std::printf("uploaded %llu MiB (server received %llu bytes, counter %llu) in %.1f s, %.0f MB/s\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(received.load()),
              static_cast<unsigned long long>(counter.load()), secs, static_cast<double>(size) / 1e6 / secs);
  return received.load() == size && counter.load() == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(std::strtoull(argv[2], nullptr, 10));
  const std::string mib = argc > 1 ? argv[1] : "3072";
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() / fmt::format("brimvale-bench-photos-{}.time", ::getpid());
  const std::string out = "-o" + report.string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const char* args[] = {"/usr/bin/time", "-v", out.c_str(), self.c_str(), "--child", mib.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
    std::fprintf(stderr, "cannot start /usr/bin/time\n");
    return 1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(report);
  const std::string t = text.str();
  const std::string key = "Maximum resident set size (kbytes): ";
  const auto at = t.find(key);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "measured run failed\n%s", t.c_str());
    return 1;
  }
  const long kb = std::strtol(t.c_str() + at + key.size(), nullptr, 10);
  const double mb = static_cast<double>(kb) * 1024 / 1e6;
  std::printf("peak resident memory (/usr/bin/time -v): %ld KiB = %.1f MB; goal under 100 MB: %s\n", kb, mb,
              mb < 100 ? "met" : "NOT MET");
  return mb < 100 ? 0 : 1;
}
