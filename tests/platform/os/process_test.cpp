#include "platform/os/process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

ProcessOptions sh(std::string script, bool capture = true) {
  return ProcessOptions{.program = "sh", .args = {"-c", std::move(script)}, .capture_output = capture};
}

TEST(RunProcess, CapturesOutputAndReportsTheExitCode) {
  struct Case {
    std::string script;
    int code;
    std::string output;
  } cases[] = {
      {"printf 'a b\\n'", 0, "a b\n"},
      {"echo out; echo err >&2; exit 3", 3, "out\n"},
      {"kill -9 $$", 137, ""},  // a signal reports 128 + its number
      {"read x; echo \"[$x]\"", 0, "[]\n"},  // standard input is /dev/null
  };
  for (const auto& c : cases) {
    auto r = run_process(sh(c.script), CancelToken());
    ASSERT_TRUE(r) << c.script << ": " << r.error().text();
    EXPECT_EQ(r->code, c.code) << c.script;
    EXPECT_EQ(r->output, c.output) << c.script;
  }
}

// The arguments reach the program as they are: no shell reads them.
TEST(RunProcess, ArgumentsAreNeverShellSyntax) {
  auto r = run_process(ProcessOptions{.program = "/bin/echo", .args = {"$(id)", "a;b", "*"},
                                      .capture_output = true},
                       CancelToken());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "$(id) a;b *\n");
}

// Output past the cap is read and dropped, so the child never blocks on a
// full pipe; a grandchild keeping the pipe open does not hold the caller.
TEST(RunProcess, OutputIsCappedAndTheEndIsTheChildsEnd) {
  auto options = sh("head -c 1000000 /dev/zero");
  options.max_output = 1000;
  auto big = run_process(options, CancelToken());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->output.size(), 1000u);

  // The grandchild holds only the captured output: its standard error would
  // be ours, and whoever reads ours (ctest) would wait for it to end too. It
  // is killed at the end, so it does not outlive the test either.
  test::TempDir dir;
  const auto marker = dir / "pid";
  const auto start = std::chrono::steady_clock::now();
  auto held = run_process(sh("sleep 20 2>/dev/null & echo $! > '" + marker.string() + "'; echo hi"), CancelToken());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->output, "hi\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  const pid_t grandchild = std::stoi(dir.read("pid"));
  EXPECT_EQ(::kill(grandchild, 0), 0);  // still running: the call did not wait for it
  ::kill(grandchild, SIGKILL);
}

TEST(RunProcess, AProgramThatCannotStartFailsWithTheSystemText) {
  test::TempDir dir;
  auto plain = dir.write("not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string text;
  } cases[] = {
      {"brimvale-no-such-program", "No such file or directory (os error 2)"},
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {plain.string(), "Không có quyền — Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto r = run_process(ProcessOptions{.program = c.program}, CancelToken());
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().text(), c.text) << c.program;
    auto d = start_detached_process(c.program, {});
    ASSERT_FALSE(d) << c.program;
    EXPECT_EQ(d.error().text(), c.text) << c.program;
  }
}

// A cancel while the child runs kills and reaps it at once.
TEST(RunProcess, CancelKillsAndReapsTheChild) {
  test::TempDir dir;
  const auto marker = dir / "pid";
  CancelToken cancel;
  std::thread canceller([&] {
    wait_for([&] {
      std::error_code ec;
      return std::filesystem::file_size(marker, ec) > 0 && !ec;
    }, 60s);
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process(sh("echo $$ > '" + marker.string() + "'; exec sleep 60", false), cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
  const pid_t pid = std::stoi(dir.read("pid"));
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: no such process any more
}

// The started program runs on without us: it is not our child (nothing of
// ours must reap it) and the call does not wait for it.
TEST(StartDetachedProcess, StartsTheProgramAsNoChildOfOurs) {
  test::TempDir dir;
  const auto marker = dir / "pid";
  ASSERT_TRUE(start_detached_process(
      "sh", {"-c", "echo $$ > '" + marker.string() + ".tmp'; mv '" + marker.string() + ".tmp' '" +
                       marker.string() + "'; exec sleep 5"}));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(marker); }, 60s));
  const pid_t pid = std::stoi(dir.read("pid"));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace brimvale
