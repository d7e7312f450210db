/*
 * Tests run_rar and its helpers against the script at kFakeRar. Its behaviour is chosen through
 * FAKE_RAR_MODE, and it logs its arguments to FAKE_RAR_LOG. The fixture points every run at
 * out/x.rar, collects the callback's warning lines in log_, and splits the logged arguments on NUL
 * bytes. rar_arguments and is_rar_output are checked directly. The run tests cover how sources are
 * passed, volume listing, exit codes, a program that cannot start, and cancellation.
 */
#include "core/pack/run_rar.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using pack_test::PackTest;
using pack_test::kFakeRar;
using pack_test::split_nul;

class RunRar : public PackTest {
 protected:
  // The environment is set per test and cleared in TearDown so one test's mode cannot reach the
  // next. The out folder must exist because every archive is written there.
  void SetUp() override {
    PackTest::SetUp();
    ::setenv("FAKE_RAR_LOG", path("argv").c_str(), 1);
    ::unsetenv("FAKE_RAR_MODE");
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    ::unsetenv("FAKE_RAR_LOG");
    ::unsetenv("FAKE_RAR_MODE");
    ::unsetenv("FAKE_RAR_PID");
    PackTest::TearDown();
  }
  // The defaults are level 5 (giving -m2) and split 0, which adds no -v switch. cancel_ is a
  // member so another thread can cancel a running call.
  Result<std::vector<std::string>> rar(const std::vector<std::string>& sources,
                                       std::uint32_t level = 5, std::uint64_t split_mb = 0) {
    return run_rar(kFakeRar, sources, path("out/x.rar"), level, split_mb, cancel_,
                   [this](std::string line) { log_.push_back(std::move(line)); });
  }
  std::vector<std::string> argv() const { return split_nul(read_all(path("argv"))); }

  CancelToken cancel_;
  std::vector<std::string> log_;
};

TEST(RarArguments, SwitchesInTheArchiversOrder) {
  EXPECT_EQ(rar_arguments({"/s/a", "/s/b"}, "/o/x.rar", 5, 0),
            (std::vector<std::string>{"a", "-r", "-ep1", "-idq", "-y", "-m2", "/o/x.rar", "/s/a",
                                      "/s/b"}));
  EXPECT_EQ(rar_arguments({"/s/a"}, "/o/x.rar", 9, 100),
            (std::vector<std::string>{"a", "-r", "-ep1", "-idq", "-y", "-m5", "-v100m", "/o/x.rar",
                                      "/s/a"}));
  // Levels 0 to 11 map two at a time onto -m0 to -m3, then 8 gives -m4 and 9 and above give -m5.
  // With no split, index 5 is always the method switch, because a, -r, -ep1, -idq and -y come
  // first.
  const char* expected[] = {"-m0", "-m0", "-m1", "-m1", "-m2", "-m2",
                            "-m3", "-m3", "-m4", "-m5", "-m5", "-m5"};
  for (std::uint32_t level = 0; level <= 11; ++level) {
    EXPECT_EQ(rar_arguments({}, "x.rar", level, 0)[5], expected[level]) << level;
  }
  // The largest uint32 level still maps to -m5.
  EXPECT_EQ(rar_arguments({}, "x.rar", 4294967295u, 0)[5], "-m5");
}

TEST(RarOutput, NamesThatBelongToTheArchive) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"x.rar", true},         {"x.part1.rar", true},  {"x.part01.rar", true},
      {"x.part.rar", true},    {"X.part1.rar", false}, {"x.part1.RAR", false},
      {"x.zip", false},        {"y.part1.rar", false}, {"x.rar.001", false},
      {"x.part1.rar\xff", false}, {"\xffx.rar", false},
  };
  // The match is case-sensitive. Only the exact name or stem.partN.rar counts, even with N empty,
  // and trailing bytes or another stem are rejected.
  for (const Case& c : cases) EXPECT_EQ(is_rar_output(c.name, "x.rar", "x"), c.ok) << c.name;
}

TEST_F(RunRar, PassesAbsolutePathsSoNoSourceReadsAsASwitch) {
  const std::string a = make("a.txt", "a").path;
  // The sources include one starting with "-", one with "@" and a relative path with a blank. The
  // logged argv shows relative sources get the current folder prepended, so none can read as a
  // switch, while the absolute one passes unchanged.
  auto r = rar({a, "-df", "@list", "rel dir/b.txt"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::vector<std::string>{path("out/x.rar")});
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(argv(), (std::vector<std::string>{"a", "-r", "-ep1", "-idq", "-y", "-m2",
                                              path("out/x.rar"), a, cwd + "/-df", cwd + "/@list",
                                              cwd + "/rel dir/b.txt"}));
  // A clean exit sends no line to the callback.
  EXPECT_TRUE(log_.empty());
}

TEST_F(RunRar, VolumesComeBackSortedWithoutStrangers) {
  // Files with another stem, another case or an extra suffix sit beside the volumes and must not
  // appear in the result.
  for (const char* other : {"x.zip", "y.part1.rar", "X.part1.rar", "x.part1.rar.bak"}) {
    std::ofstream(path(std::string("out/") + other)) << "x";
  }
  ::setenv("FAKE_RAR_MODE", "volumes:3", 1);
  auto r = rar({make("a.txt", "a").path}, 9, 100);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::string>{path("out/x.part1.rar"), path("out/x.part2.rar"),
                                          path("out/x.part3.rar")}));
  EXPECT_EQ(argv()[5], "-m5");
  // With level 9 and a split of 100, -m5 is followed directly by -v100m before the archive name.
  EXPECT_EQ(argv()[6], "-v100m");
}

TEST_F(RunRar, ExitCodes) {
  const std::string a = make("a.txt", "a").path;
  ::setenv("FAKE_RAR_MODE", "exit:1", 1);
  auto r = rar({a});
  // Exit code 1 still succeeds, with exactly one warning line. Codes 2 and 255 fail, with the code
  // in the text.
  ASSERT_TRUE(r) << r.error().text();  // warnings only: the archive is there
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "RAR xong nhưng có cảnh báo (mã 1): có thể một số tệp đã bị bỏ qua");

  ::setenv("FAKE_RAR_MODE", "exit:2", 1);
  r = rar({a});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "RAR báo lỗi (mã 2)");

  ::setenv("FAKE_RAR_MODE", "exit:255", 1);
  r = rar({a});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "RAR báo lỗi (mã 255)");

  // The archive left by earlier runs is removed first. In mode "none" nothing is written, and a
  // leftover x.rar would otherwise count as output.
  fs::remove(path("out/x.rar"));
  ::setenv("FAKE_RAR_MODE", "none", 1);
  r = rar({a});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "RAR không tạo ra tệp nào");
}

TEST_F(RunRar, ProgramThatCannotStart) {
  auto r = run_rar(path("no-rar"), {"/x"}, path("out/x.rar"), 5, 0, cancel_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Không chạy được rar (" + path("no-rar") + "): No such file or directory (os error 2)");
}

TEST_F(RunRar, CancelKillsAndReapsTheArchiverAndKeepsItsOutput) {
  ::setenv("FAKE_RAR_MODE", "hang", 1);
  ::setenv("FAKE_RAR_PID", path("pid").c_str(), 1);
  Result<std::vector<std::string>> r;
  auto started = std::chrono::steady_clock::now();
  std::thread t([&] { r = rar({make("a.txt", "a").path}); });
  // Cancelling only after the script has written its pid makes sure a running process is the one
  // stopped.
  ASSERT_TRUE(test::wait_for([&] { return !read_all(path("pid")).empty(); }));
  cancel_.cancel();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  // The fake sleeps for 30 s; returning long before proves it was stopped, not awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const pid_t pid = std::stoi(read_all(path("pid")));
  // Signal 0 only probes the process. ESRCH means the pid is gone, whereas an unreaped child would
  // still be found.
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: no such process any more
  EXPECT_EQ(errno, ESRCH);
  // Output already in the out folder is left in place after cancelling.
  EXPECT_TRUE(fs::exists(path("out/x.part1.rar")));
}

}  // namespace
}  // namespace brimvale
