// brimvale-demo: the program against loopback fakes with sample content, so
// every screen can be tried without the account server or a Google account
// (test tool; `make demo` runs it).
//
//   brimvale-demo PROGRAM [ARG]...
//
// Starts, inside this process, the fake account server (every sign-in is
// approved as soon as it starts; its device page says so; its download page
// offers a newer version, so the update notice can be tried) and the fake
// Google Drive and Photos holding the content of tests/data/demo/content.json
// (they accept the Google tokens the account server issues). Then it runs
// PROGRAM with
//   BRIMVALE_SERVER, BRIMVALE_DRIVE_BASE, BRIMVALE_PHOTOS_BASE   the fakes
//   XDG_DATA_HOME, XDG_CACHE_HOME   a fresh folder, removed at the end, so the
//                                   user's own settings and sign-in stay as they are
//   DBUS_SESSION_BUS_ADDRESS        a bus that does not exist: no Secret
//                                   Service, so the demo session is never
//                                   written to the user's keyring
//   GSETTINGS_BACKEND=memory        settings the toolkit stores (the file
//                                   dialog's) stay in memory: without a bus
//                                   the settings service cannot take them,
//                                   and each write would end in a warning
// and ends with PROGRAM: the fakes stop with this process, which exits with
// PROGRAM's exit code (127 when it cannot be started). SIGINT, SIGTERM and
// SIGHUP end PROGRAM first (exit 128 + the signal's number).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/runtime/cancel.hpp"
#include "tests/fakes/account_server.hpp"
#include "tests/fakes/demo_content.hpp"
#include "tests/fakes/google_server.hpp"

namespace {

namespace fs = std::filesystem;
using brimvale::fakes::FakeAccountServer;
using brimvale::fakes::FakeGoogle;
using brimvale::fakes::FakeReply;

constexpr const char* device_page = R"(<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><title>Brimvale (bản chạy thử)</title></head>
<body style="font-family: sans-serif; margin: 3em">
<h1>Đã cho phép đăng nhập</h1>
<p>Đây là máy chủ tài khoản giả của bản chạy thử: mọi lần đăng nhập đều được cho phép ngay.
Hãy quay lại cửa sổ Brimvale.</p>
</body></html>
)";

// What "Mở trang tải" opens: the fake download page of the sample update.
constexpr const char* download_page = R"(<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><title>Brimvale (bản chạy thử)</title></head>
<body style="font-family: sans-serif; margin: 3em">
<h1>Trang tải Brimvale</h1>
<p>Đây là trang tải giả của bản chạy thử: bản mới chỉ để xem thông báo cập nhật, không có bộ cài.</p>
</body></html>
)";

int g_signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto r = ::write(g_signal_pipe[1], &b, 1);
}

int usage() {
  std::fprintf(stderr, "usage: brimvale-demo PROGRAM [ARG]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    std::perror("brimvale-demo: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  std::string tmpl = (fs::temp_directory_path() / "brimvale-demo-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("brimvale-demo: mkdtemp");
    return 1;
  }
  const fs::path data = tmpl;

  int code = 0;
  {
    FakeAccountServer account;
    FakeGoogle google;
    try {
      brimvale::fakes::load_demo_content(brimvale::fakes::demo_content_file(), account, google);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brimvale-demo: %s\n", e.what());
      std::error_code ec;
      fs::remove_all(data, ec);
      return 1;
    }
    account.approve_at_once(true);
    account.serve("/device", FakeReply::text(200, device_page, "text/html; charset=utf-8"));
    account.serve("/brimvale-app/", FakeReply::text(200, download_page, "text/html; charset=utf-8"));
    google.set_token_check([&account](const std::string& token) { return account.google_token_valid(token); });

    ::setenv("BRIMVALE_SERVER", account.base_url().c_str(), 1);
    ::setenv("BRIMVALE_DRIVE_BASE", google.base().c_str(), 1);
    ::setenv("BRIMVALE_PHOTOS_BASE", google.base().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data / "no-bus").string()).c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    std::fprintf(stderr,
                 "brimvale-demo: fake account server %s (sign-in approved at once), fake Google Drive and "
                 "Photos %s, data folder %s\n",
                 account.base_url().c_str(), google.base().c_str(), data.c_str());

    brimvale::CancelToken stop;
    int caught = 0;
    std::thread watch([&] {
      pollfd p{g_signal_pipe[0], POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      unsigned char b = 0;
      if (::read(g_signal_pipe[0], &b, 1) == 1 && b != 0) {
        caught = b;
        stop.cancel();
      }
    });
    brimvale::ProcessOptions run;
    run.program = argv[1];
    run.args.assign(argv + 2, argv + argc);
    auto ended = brimvale::run_process(run, stop);
    // Wakes the watcher if no signal did.
    const unsigned char none = 0;
    [[maybe_unused]] auto w = ::write(g_signal_pipe[1], &none, 1);
    watch.join();
    if (caught) {
      code = 128 + caught;
      std::fprintf(stderr, "brimvale-demo: signal %d; the program was stopped, and so are the fakes\n", caught);
    } else if (ended) {
      code = ended->code;
      std::fprintf(stderr, "brimvale-demo: the program ended (exit code %d); stopping the fakes\n", code);
    } else {
      std::fprintf(stderr, "brimvale-demo: %s: %s\n", argv[1], ended.error().text().c_str());
      code = 127;
    }
  }
  std::error_code ec;
  fs::remove_all(data, ec);
  return code;
}
