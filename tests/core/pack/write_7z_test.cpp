#include "core/pack/write_7z.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <thread>

#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using pack_test::PackTest;
using pack_test::PipeFeeder;
using pack_test::quote;
using pack_test::run;
using pack_test::seven_zip;

// `7z l -slt`, cut into the archive's block and one block per entry.
struct Slt {
  std::map<std::string, std::string> archive;
  std::vector<std::map<std::string, std::string>> entries;
};

Slt list_slt(const std::string& archive) {
  auto r = run("TZ=UTC " + seven_zip() + " l -slt " + quote(archive));
  EXPECT_EQ(r.code, 0) << r.out;
  Slt s;
  std::istringstream in(r.out);
  std::string line;
  int section = 0;  // 0 before "--", 1 archive, 2 entries
  std::map<std::string, std::string> cur;
  while (std::getline(in, line)) {
    if (line == "--") section = 1;
    else if (line.starts_with("----------")) section = 2;
    auto eq = line.find(" = ");
    std::string key, value;
    if (eq != std::string::npos) key = line.substr(0, eq), value = line.substr(eq + 3);
    else if (line.ends_with(" =")) key = line.substr(0, line.size() - 2);
    if (section == 1 && !key.empty()) s.archive[key] = value;
    if (section == 2) {
      if (line.empty() && !cur.empty()) s.entries.push_back(std::move(cur)), cur.clear();
      else if (!key.empty()) cur[key] = value;
    }
  }
  if (!cur.empty()) s.entries.push_back(std::move(cur));
  return s;
}

class Write7z : public PackTest {
 protected:
  std::vector<LocalFile> corpus() {
    std::vector<LocalFile> files = {make("a/notes.txt", text_of(200000)),
                                    make("b.bin", random_of(50000)), make("empty.txt", "")};
    // A fixed write time to read back.
    for (const LocalFile& f : files) {
      timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
      ::utimensat(AT_FDCWD, f.path.c_str(), ts, 0);
    }
    return files;
  }
  Result<void> pack(const std::vector<LocalFile>& files, std::uint32_t level,
                    const std::string& out) {
    return pack_7z_blocking(files, out, level, cancel_, done_);
  }

  CancelToken cancel_;
  std::atomic<std::uint64_t> done_{0};
};

TEST_F(Write7z, MethodPerLevelNonSolidOneBlockPerFile) {
  const std::pair<std::uint32_t, const char*> levels[] = {
      {0, "Copy"}, {1, "LZMA2:20"}, {3, "LZMA2:22"}, {5, "LZMA2:23"},
      {6, "LZMA2:23"}, {7, "LZMA2:24"}, {9, "LZMA2:26"}, {15, "LZMA2:26"}};
  auto files = corpus();
  for (auto [level, method] : levels) {
    const std::string out = path("l" + std::to_string(level) + ".7z");
    ASSERT_TRUE(pack(files, level, out)) << level;
    auto t = run(seven_zip() + " t " + quote(out));
    EXPECT_EQ(t.code, 0) << t.out;
    Slt s = list_slt(out);
    EXPECT_EQ(s.archive["Solid"], "-") << level;
    EXPECT_EQ(s.archive["Blocks"], "2") << level;  // the empty file has no block
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0]["Path"], "a/notes.txt");
    EXPECT_EQ(s.entries[1]["Path"], "b.bin");
    EXPECT_EQ(s.entries[2]["Path"], "empty.txt");
    EXPECT_EQ(s.entries[0]["Method"], method) << level;
    EXPECT_EQ(s.entries[1]["Method"], method) << level;
    EXPECT_EQ(s.entries[0]["Block"], "0");
    EXPECT_EQ(s.entries[1]["Block"], "1");
    for (auto& e : s.entries) {
      EXPECT_EQ(e["Attributes"], "") << level;
      EXPECT_EQ(e["Modified"].substr(0, 19), "2023-11-14 22:13:20") << level;
    }
    EXPECT_EQ(s.entries[0]["Size"], "200000");
  }
}

TEST_F(Write7z, ContentsExtractBackAndProgressCountsTheSources) {
  auto files = corpus();
  files.push_back(make("sub/Ảnh 01.jpg", random_of(9000, 5), 0, "sub\\Ảnh 01.jpg"));
  // Larger than one LZMA2 chunk, compressible and not.
  files.push_back(make("big/mixed.bin", text_of(3 << 20) + random_of(5 << 19, 9)));
  const std::string out = path("x.7z");
  ASSERT_TRUE(pack(files, 5, out));
  EXPECT_EQ(done_.load(), 200000u + 50000u + 9000u + (3u << 20) + (5u << 19));
  auto x = run(seven_zip() + " x -y -o" + quote(path("x")) + " " + quote(out));
  ASSERT_EQ(x.code, 0) << x.out;
  EXPECT_EQ(read_all(path("x/a/notes.txt")), read_all(files[0].path));
  EXPECT_EQ(read_all(path("x/b.bin")), read_all(files[1].path));
  EXPECT_TRUE(fs::exists(path("x/empty.txt")));
  // "\" in a relative path is stored as "/".
  EXPECT_EQ(read_all(path("x/sub/Ảnh 01.jpg")), read_all(files[3].path));
  EXPECT_EQ(read_all(path("x/big/mixed.bin")), read_all(files[4].path));
  EXPECT_EQ(run("bsdtar -tf " + quote(out)).code, 0);
}

TEST_F(Write7z, DownloadBundleLeavesTheTaskCounterAlone) {
  auto files = corpus();
  auto out = OutFile::create(path("d.7z"), kOutBuffer);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(download_7z_blocking(files, std::move(*out), path("d.7z"), 1, cancel_));
  EXPECT_EQ(done_.load(), 0u);
  EXPECT_EQ(run(seven_zip() + " t " + quote(path("d.7z"))).code, 0);
}

TEST_F(Write7z, EmptyListIsAValidArchive) {
  ASSERT_TRUE(pack({}, 5, path("e.7z")));
  EXPECT_EQ(fs::file_size(path("e.7z")), 32u);
  auto t = run(seven_zip() + " t " + quote(path("e.7z")));
  EXPECT_EQ(t.code, 0) << t.out;
  ASSERT_TRUE(pack({make("z.txt", "")}, 5, path("z.7z")));  // only an empty file: no streams
  t = run(seven_zip() + " t " + quote(path("z.7z")));
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_EQ(list_slt(path("z.7z")).entries.at(0)["Path"], "z.txt");
}

TEST_F(Write7z, Failures) {
  LocalFile gone{path("src/gone.txt"), "gone.txt", 3, 0};
  auto r = pack({make("a.txt", "abc"), gone}, 5, path("v.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đọc được " + gone.path.string());
  EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");

  r = pack({}, 5, path("no/dir/a.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Không tạo được " + path("no/dir/a.7z") + ": No such file or directory (os error 2)");

  r = pack({make("b.txt", "abc")}, 5, "/dev/full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Lỗi khi ghi 7z: No space left on device (os error 28)");

  cancel_.cancel();
  r = pack({make("c.txt", "abc")}, 5, path("c.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
}

TEST_F(Write7z, CancelInsideAnEntryStopsWithinOneRead) {
  for (std::uint32_t level : {0u, 9u}) {
    const std::string fifo = path("big" + std::to_string(level) + ".bin");
    PipeFeeder feed(fifo);
    done_ = 0;
    CancelToken cancel;
    Result<void> result;
    std::thread writer([&] {
      result = pack_7z_blocking({LocalFile{fifo, "big.bin", 0, 0}}, fifo + ".7z", level, cancel,
                                done_);
    });
    feed.send(4096);
    ASSERT_TRUE(test::wait_for([&] { return done_.load() >= 4096; }));
    cancel.cancel();
    feed.send(4096);
    writer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Lỗi khi nén big.bin: Đã huỷ");
    EXPECT_LE(done_.load(), 8192u);
  }
}

}  // namespace
}  // namespace brimvale
