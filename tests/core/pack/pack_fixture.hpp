// Shared helpers of the archive tests: a scratch folder per test, small file
// makers, and running the outside verifiers (unzip, 7-Zip, python3, bsdtar)
// that check our archives without sharing any of our code.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/scan_local.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::pack_test {

namespace fs = std::filesystem;

// Sets TZ for one scope and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

struct CommandResult {
  int code = -1;
  std::string out;  // stdout and stderr together
};

// Runs a shell command line built by the test itself (fixed tools, quoted paths).
inline CommandResult run(const std::string& cmd) {
  CommandResult r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// The stand-in for the console RAR archiver (tests/fakes/rar/rar says how it behaves).
inline const std::string kFakeRar = std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes/rar/rar";

// The fields of a NUL-separated record (the stand-in archiver's argv log).
inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') out.push_back(s.substr(start, i - start)), start = i + 1;
  }
  return out;
}

// 7-Zip's console program: `7zz` (Debian's 7zip) or `7z` (p7zip-full).
inline std::string seven_zip() {
  if (run("command -v 7zz").code == 0) return "7zz";
  return "7z";
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bv-pack-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `content` at dir/name (folders made as needed) and returns its record.
  LocalFile make(const std::string& name, const std::string& content, std::int64_t mtime = 1700000000,
                 const std::string& rel = "") {
    fs::path p = dir_ / "src" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return LocalFile{p.string(), rel.empty() ? name : rel, content.size(), mtime};
  }

  static std::string text_of(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "Xin chào Brimvale, dòng văn bản lặp lại để nén tốt. ";
    s.resize(n);
    return s;
  }
  static std::string random_of(std::size_t n, unsigned seed = 7) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
  }

  // python3 -c with the archive path as argv[1].
  CommandResult python(const std::string& code, const std::string& arg) const {
    return run("python3 -c " + quote(code) + " " + quote(arg));
  }

  static std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// Feeds a named pipe in pieces so a test can cancel a writer between two of
// its reads: the writer blocks on the pipe until the test sends more.
class PipeFeeder {
 public:
  explicit PipeFeeder(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Read-write, so opening does not wait for the reader and the reader does
    // not see the end of the file before we close.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~PipeFeeder() { close(); }
  void send(std::size_t n) {
    std::string piece(n, 'p');
    EXPECT_EQ(::write(fd_, piece.data(), piece.size()), static_cast<ssize_t>(n));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace brimvale::pack_test
