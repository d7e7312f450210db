// fake-google: FakeGoogle as a process, for shell checks.
//
//   fake-google [--port N] [--token T]... [--any-token]
//               [--fail 'METHOD GLOB=STATUSxN']... [--file 'ID=NAME']...
//               [--keep-content DIR] [--chunk-fault 'chunkN=WHAT']...
//
// --keep-content keeps uploaded content in files under DIR (GET /_content/ID
// still reads it). --chunk-fault scripts a resumable session's n-th chunk
// ("chunk2=503", "chunk1=keep:4194304", "chunk2=drop:1000", "chunk1=norange",
// "chunk3=expire") or n-th probe ("probe1=503").
//
// Prints the port on the first line of stdout, then serves until the process
// gets SIGTERM or SIGINT. The request log and the file
// table are readable at GET /_log and GET /_files.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/fakes/google_server.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage(const char* why) {
  std::fprintf(stderr, "fake-google: %s\n", why);
  std::fprintf(stderr,
               "usage: fake-google [--port N] [--token T]... [--any-token]\n"
               "                   [--fail 'METHOD GLOB=STATUSxN']... [--file 'ID=NAME']...\n"
               "                   [--keep-content DIR] [--chunk-fault 'chunkN=WHAT']...\n");
  return 2;
}

// "chunk2=503", "probe1=503", "chunk1=keep:K", "chunk2=drop:K", "chunk1=norange",
// "chunk1=holdall", "chunk3=expire".
std::optional<brimvale::fakes::ChunkFault> chunk_fault_arg(const std::string& arg) {
  using brimvale::fakes::ChunkFault;
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const std::string which = arg.substr(0, eq);
  const std::string what = arg.substr(eq + 1);
  const bool probe = which.starts_with("probe");
  if (!probe && !which.starts_with("chunk")) return std::nullopt;
  const int n = std::atoi(which.c_str() + 5);
  const auto colon = what.find(':');
  const std::string kind = what.substr(0, colon);
  const std::size_t bytes = colon == std::string::npos ? 0 : std::strtoull(what.c_str() + colon + 1, nullptr, 10);
  ChunkFault f;
  if (kind == "keep") {
    f = ChunkFault::keep(n, bytes);
  } else if (kind == "drop") {
    f = ChunkFault::drop(n, bytes);
  } else if (kind == "norange") {
    f = ChunkFault::no_range(n);
  } else if (kind == "holdall") {
    f = ChunkFault::hold_all(n);
  } else if (kind == "expire") {
    f = ChunkFault::expire(n);
  } else if (std::atoi(kind.c_str()) > 0) {
    f = ChunkFault::reply(n, std::atoi(kind.c_str()));
  } else {
    return std::nullopt;
  }
  if (probe) {
    f.probe = n;
    f.chunk = 0;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  using brimvale::fakes::DriveFile;
  using brimvale::fakes::Fault;
  using brimvale::fakes::FakeGoogle;

  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  FakeGoogle fake(port);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) {
      ++i;
    } else if (a == "--any-token") {
      fake.accept_any_token(true);
    } else if (a == "--token" && has_value) {
      fake.accept_token(argv[++i]);
    } else if (a == "--fail" && has_value) {
      // "PATCH /drive/v3/files/*=503x6"
      const std::string arg = argv[++i];
      const auto blank = arg.find(' ');
      const auto eq = arg.rfind('=');
      if (blank == std::string::npos || eq == std::string::npos || eq < blank) return usage("bad --fail");
      const std::string method = arg.substr(0, blank);
      const std::string glob = arg.substr(blank + 1, eq - blank - 1);
      const std::string what = arg.substr(eq + 1);
      const auto x = what.find('x');
      const int times = x == std::string::npos ? 1 : std::atoi(what.c_str() + x + 1);
      const std::string kind = what.substr(0, x);
      Fault f = kind == "drop" ? Fault::dropped() : Fault::reply(std::atoi(kind.c_str()));
      if (!f.drop && f.status <= 0) return usage("bad --fail status");
      fake.fail(method, glob, f, times);
    } else if (a == "--file" && has_value) {
      const std::string arg = argv[++i];
      const auto eq = arg.find('=');
      if (eq == std::string::npos) return usage("bad --file");
      DriveFile f;
      f.id = arg.substr(0, eq);
      f.meta["name"] = arg.substr(eq + 1);
      fake.put_file(std::move(f));
    } else if (a == "--keep-content" && has_value) {
      fake.keep_content_in(argv[++i]);
    } else if (a == "--chunk-fault" && has_value) {
      auto f = chunk_fault_arg(argv[++i]);
      if (!f) return usage("bad --chunk-fault");
      fake.chunk_fault(*f);
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::printf("%d\n", fake.port());
  std::fflush(stdout);
  while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}
