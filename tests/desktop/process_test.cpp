// The shipped program as a process: it opens its window, a close request from
// the window system ends it with 0, and it stops with 101 when it cannot start.
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/x_window.hpp"
#include "tests/support/wait.hpp"

extern char** environ;

namespace brimvale {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int err_fd = -1;  // read end of the child's stderr
  int in_fd = -1;   // write end of its stdin, when it was given one to keep
};

// Starts `exe` with the test's environment, changed by `set` and `unset`; with
// `keep_stdin` its standard input is a pipe that stays open until in_fd closes.
Child spawn_exe(const std::string& exe_path, const std::vector<std::string>& set, const std::vector<std::string>& unset,
                bool keep_stdin = false);

// Starts the program with the test's environment, changed by `set` and `unset`.
Child spawn_program(const std::vector<std::string>& set, const std::vector<std::string>& unset) {
  return spawn_exe(BRIMVALE_EXE_PATH, set, unset);
}

Child spawn_exe(const std::string& exe_path, const std::vector<std::string>& set, const std::vector<std::string>& unset,
                bool keep_stdin) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : unset) drop |= key == u;
    for (const auto& s : set) drop |= key == s.substr(0, s.find('='));
    if (!drop) env.push_back(kv);
  }
  for (const auto& s : set) env.push_back(s);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  int infd[2] = {-1, -1};
  if (keep_stdin && ::pipe2(infd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  if (keep_stdin) posix_spawn_file_actions_adddup2(&fa, infd[0], 0);
  std::string exe = exe_path;
  char* argv[] = {exe.data(), nullptr};
  Child c;
  if (posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  c.err_fd = pipefd[0];
  if (keep_stdin) {
    ::close(infd[0]);
    c.in_fd = infd[1];
  }
  return c;
}

// Waits for the child's end; kills it after `timeout`. The exit code, or nullopt.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Whether process `pid` holds the lock on the folder `dir`, as the kernel's
// lock table shows it: a probe that tried the lock itself could take it from
// a program that has not got there yet.
bool holds_folder_lock(pid_t pid, const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, " %d %02x:%02x:%llu ", static_cast<int>(pid), ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos && (line + " ").find(id) != std::string::npos) return true;
  }
  return false;
}

using xwindow::find_program_window;
using xwindow::send_close_request;

// Waits up to `timeout` for the program's window to be on the screen.
Window wait_window(Display* dpy, pid_t pid, std::chrono::milliseconds timeout) {
  Window w = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!(w = find_program_window(dpy, pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return w;
}

// The window system's close request to `w` of `c`: the program ends with 0.
// Closes the display.
void close_ends_with_zero(Display* dpy, Window w, const Child& c) {
  send_close_request(dpy, w);
  std::optional<int> code = wait_exit(c.pid, 20s);
  std::string err = read_all(c.err_fd);
  XCloseDisplay(dpy);
  ASSERT_TRUE(code.has_value()) << "did not end; stderr: " << err;
  EXPECT_EQ(*code, 0) << err;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home = fs::temp_directory_path() / ("brimvale-proc-" + std::to_string(::getpid()));
    fs::create_directories(data_home);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data_home, ec);
  }
  // Waits until `pid` holds the data folder: start-up is through (App built,
  // the window's hooks set, the page on its way).
  bool wait_started(pid_t pid) const {
    return test::wait_for([&] { return holds_folder_lock(pid, data_home / "vn.kelmora.brimvale"); }, 20s,
                          std::chrono::milliseconds(20));
  }
  fs::path data_home;
};

TEST_F(ProgramTest, ACloseRequestWithNoTaskEndsTheProgramWithZero) {
  Display* dpy = XOpenDisplay(nullptr);
  BRIMVALE_REQUIRE_ENV(dpy != nullptr, "no display");
  Child c = spawn_program({"XDG_DATA_HOME=" + data_home.string()}, {});
  ASSERT_GT(c.pid, 0);
  Window w = wait_window(dpy, c.pid, 20s);
  ASSERT_NE(w, 0u) << "no window";
  // The close comes once start-up is through.
  ASSERT_TRUE(wait_started(c.pid));
  close_ends_with_zero(dpy, w, c);
}

TEST_F(ProgramTest, OneWindowPerDataFolderASecondStartRaisesItAndOtherProgramsAreRefused) {
  Display* dpy = XOpenDisplay(nullptr);
  BRIMVALE_REQUIRE_ENV(dpy != nullptr, "no display");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  BRIMVALE_REQUIRE_ENV(bus != nullptr && *bus != '\0', "no session bus");
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home.string()};
  Child first = spawn_program(env, {});
  ASSERT_GT(first.pid, 0);
  Window w = wait_window(dpy, first.pid, 20s);
  ASSERT_NE(w, 0u) << "no window";
  ASSERT_TRUE(wait_started(first.pid));
  // Out of sight (as behind other windows, or minimised): the second start
  // must bring it back.
  XUnmapWindow(dpy, w);
  XSync(dpy, False);
  ASSERT_EQ(wait_window(dpy, first.pid, 200ms), 0u);

  Child second = spawn_program(env, {});
  ASSERT_GT(second.pid, 0);
  std::optional<int> second_code = wait_exit(second.pid, 20s);
  std::string second_err = read_all(second.err_fd);
  ASSERT_TRUE(second_code.has_value()) << "the second start did not end";
  EXPECT_EQ(*second_code, 0) << second_err;
  EXPECT_EQ(wait_window(dpy, first.pid, 10s), w) << "the running window was not raised";

  // The headless driver on the same folder is refused while the window runs.
  Child driver = spawn_exe(BRIMVALE_HEADLESS_PATH, env, {});
  std::optional<int> driver_code = wait_exit(driver.pid, 20s);
  std::string driver_err = read_all(driver.err_fd);
  ASSERT_TRUE(driver_code.has_value());
  EXPECT_EQ(*driver_code, 1);
  EXPECT_EQ(driver_err, "brimvale-headless: Brimvale khác đang dùng thư mục dữ liệu " +
                            (data_home / "vn.kelmora.brimvale").string() + ".\n");

  close_ends_with_zero(dpy, w, first);
}

TEST_F(ProgramTest, OfTwoDriversStartedAtOnceOnOneFolderExactlyOneRuns) {
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home.string(),
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brimvale-test-bus"};
  Child a = spawn_exe(BRIMVALE_HEADLESS_PATH, env, {}, true);
  Child b = spawn_exe(BRIMVALE_HEADLESS_PATH, env, {}, true);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  // The refused one ends by itself; the one that runs waits for its input.
  std::optional<int> a_code, b_code;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!a_code && !b_code && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(a.pid, &status, WNOHANG) == a.pid) a_code = WEXITSTATUS(status);
    if (::waitpid(b.pid, &status, WNOHANG) == b.pid) b_code = WEXITSTATUS(status);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(a_code.has_value() != b_code.has_value()) << "both or neither ended";
  Child& refused = a_code ? a : b;
  Child& running = a_code ? b : a;
  EXPECT_EQ(a_code ? *a_code : *b_code, 1);
  ::close(refused.in_fd);
  EXPECT_EQ(read_all(refused.err_fd), "brimvale-headless: Brimvale khác đang dùng thư mục dữ liệu " +
                                          (data_home / "vn.kelmora.brimvale").string() + ".\n");
  // The other holds the folder, and ends as usual once its input does.
  EXPECT_TRUE(holds_folder_lock(running.pid, data_home / "vn.kelmora.brimvale"));
  int status = 0;
  EXPECT_EQ(::waitpid(running.pid, &status, WNOHANG), 0);
  ::close(running.in_fd);
  std::optional<int> code = wait_exit(running.pid, 20s);
  (void)read_all(running.err_fd);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_F(ProgramTest, ItsOwnJobFoldersGoAfterItsWindowHasClosed) {
  Display* dpy = XOpenDisplay(nullptr);
  BRIMVALE_REQUIRE_ENV(dpy != nullptr, "no display");
  const fs::path tmp = data_home / "tmp";
  Child c = spawn_program({"XDG_DATA_HOME=" + data_home.string(), "TMPDIR=" + tmp.string(),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brimvale-test-bus"},
                          {});
  ASSERT_GT(c.pid, 0);
  // What a job of this process that quit cancelled would leave.
  const fs::path root = tmp / "brimvale";
  const fs::path mine = root / ("t1-" + std::to_string(c.pid));
  fs::create_directories(mine / "sub");
  fs::permissions(root, fs::perms::owner_all);
  for (int i = 0; i < 200; ++i) std::ofstream(mine / "sub" / std::to_string(i)) << "x";
  Window w = wait_window(dpy, c.pid, 20s);
  ASSERT_NE(w, 0u) << "no window";
  // The close comes once the window's hooks are set: the clean-up is one of them.
  ASSERT_TRUE(wait_started(c.pid));
  close_ends_with_zero(dpy, w, c);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(ProgramTest, AStopAtStartUpIsShownOnScreenUntilTheUserClosesIt) {
  Display* dpy = XOpenDisplay(nullptr);
  BRIMVALE_REQUIRE_ENV(dpy != nullptr, "no display");
  // A data folder of another user's: start-up stops.
  const fs::path data = data_home / "vn.kelmora.brimvale";
  fs::create_directories(data);
  ASSERT_EQ(::chown(data.c_str(), 12345, 12345), 0);
  Child c = spawn_program({"XDG_DATA_HOME=" + data_home.string(),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brimvale-test-bus"},
                          {});
  ASSERT_GT(c.pid, 0);
  Window w = wait_window(dpy, c.pid, 20s);
  ASSERT_NE(w, 0u) << "no message on screen";
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy, w, &attrs));
  EXPECT_LT(attrs.width, 900) << "the main window, not a message";
  // It stays until it is closed: the time that passes is what is shown.
  std::this_thread::sleep_for(500ms);
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, WNOHANG), 0);
  // The picture is for the people who read the run; without it the test still holds.
  const int shot = std::system(("import -window " + std::to_string(w) + " '" BRIMVALE_BINARY_DIR "/startup-stop.png' 2>/dev/null").c_str());
  static_cast<void>(shot);
  send_close_request(dpy, w);
  std::optional<int> code = wait_exit(c.pid, 20s);
  std::string err = read_all(c.err_fd);
  XCloseDisplay(dpy);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  EXPECT_EQ(err, "không khởi động được Brimvale: Thư mục dữ liệu " + data.string() +
                     " không an toàn: thư mục thuộc về người dùng khác\n");
}

TEST_F(ProgramTest, WithoutADisplayItStopsWith101AndSaysSo) {
  Child c = spawn_program({"XDG_DATA_HOME=" + data_home.string(), "GDK_BACKEND=x11"},
                          {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_GT(c.pid, 0);
  std::optional<int> code = wait_exit(c.pid, 20s);
  std::string err = read_all(c.err_fd);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  EXPECT_EQ(err.rfind("không khởi động được Brimvale: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace brimvale
