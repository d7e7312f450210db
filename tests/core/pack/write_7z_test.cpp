/*
 * Checks write_7z by reading its archives back with outside tools: 7z test, list and extract,
 * bsdtar, and py7zr. list_slt turns the technical listing into one map for the archive and one map
 * per entry, and the tests assert on those keys. The Write7z fixture builds files with a fixed
 * write time and packs them on one thread. Write7zThreads also builds a reference archive with
 * SevenZWriter, one entry at a time, and compares multi-threaded output with it byte for byte. The
 * tests cover method and dictionary per level, header compression, progress counting, empty input,
 * failures, cancel, and the blocks cut for large, media and incompressible files.
 */
#include "core/pack/write_7z.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/pack/out_file.hpp"
#include "core/pack/sevenz_writer.hpp"
#include "platform/runtime/blocking.hpp"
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
  // TZ=UTC makes the listed Modified times come out in UTC, so they match the fixed strings the
  // tests expect.
  auto r = run("TZ=UTC " + seven_zip() + " l -slt " + quote(archive));
  EXPECT_EQ(r.code, 0) << r.out;
  Slt s;
  std::istringstream in(r.out);
  std::string line;
  // The line "--" opens the archive's block and a line of dashes opens the entries. Neither marker
  // line contains " = ", so neither is stored as a key.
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
      // A blank line closes the current entry; several blank lines in a row add nothing because
      // cur is already empty.
      if (line.empty() && !cur.empty()) s.entries.push_back(std::move(cur)), cur.clear();
      else if (!key.empty()) cur[key] = value;
    }
  }
  // The last entry is kept even if the output does not end with a blank line.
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
      // Access and write times are both set to 1700000000, which the listing shows as 2023-11-14
      // 22:13:20 UTC.
      timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
      ::utimensat(AT_FDCWD, f.path.c_str(), ts, 0);
    }
    return files;
  }
  Result<void> pack(const std::vector<LocalFile>& files, std::uint32_t level,
                    const std::string& out) {
    return run_blocking("pack_7z", [&] { return write_7z(files, out, level, cancel_, done_, 1); });
  }

  CancelToken cancel_;
  std::atomic<std::uint64_t> done_{0};
};

// Dictionary examples: 200,000 falls between 2^17 (131,072) and 2^18 (262,144), so it gets 18;
// 50,000 falls between 2^15 and 2^16 (65,536), so it gets 16. Level 0 gives Copy at every size.
TEST_F(Write7z, MethodPerLevelNonSolidOneBlockPerFile) {
  // Each dictionary is the entry's own size rounded up to a power of two
  // (200,000 bytes: 2^18; 50,000: 2^16), below every preset's.
  const std::pair<std::uint32_t, const char*> levels[] = {
      {0, "Copy"}, {1, "LZMA2:18"}, {3, "LZMA2:18"}, {5, "LZMA2:18"},
      {6, "LZMA2:18"}, {7, "LZMA2:18"}, {9, "LZMA2:18"}, {15, "LZMA2:18"}};
  auto files = corpus();
  for (auto [level, method] : levels) {
    const std::string out = path("l" + std::to_string(level) + ".7z");
    ASSERT_TRUE(pack(files, level, out)) << level;
    auto t = run(seven_zip() + " t " + quote(out));
    EXPECT_EQ(t.code, 0) << t.out;
    Slt s = list_slt(out);
    // Solid "-" means non-solid. Blocks counts only the two files that have bytes.
    EXPECT_EQ(s.archive["Solid"], "-") << level;
    EXPECT_EQ(s.archive["Blocks"], "2") << level;  // the empty file has no block
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0]["Path"], "a/notes.txt");
    EXPECT_EQ(s.entries[1]["Path"], "b.bin");
    EXPECT_EQ(s.entries[2]["Path"], "empty.txt");
    EXPECT_EQ(s.entries[0]["Method"], method) << level;
    EXPECT_EQ(s.entries[1]["Method"], level == 0 ? "Copy" : "LZMA2:16") << level;
    EXPECT_EQ(s.entries[0]["Block"], "0");
    EXPECT_EQ(s.entries[1]["Block"], "1");
    for (auto& e : s.entries) {
      EXPECT_EQ(e["Attributes"], "") << level;
      EXPECT_EQ(e["Modified"].substr(0, 19), "2023-11-14 22:13:20") << level;
    }
    EXPECT_EQ(s.entries[0]["Size"], "200000");
  }
}

// 100 bytes gets 12, the smallest dictionary shown here. 5,000 rounds up to 2^13. 3 MiB rounds up
// to 2^22, but level 1 caps it at 2^20.
TEST_F(Write7z, EachDictionaryIsSizedToItsEntryNeverAboveThePreset) {
  std::vector<LocalFile> files = {make("tiny.txt", text_of(100)), make("small.txt", text_of(5000)),
                                  make("mid.txt", text_of(3u << 20))};
  const struct {
    std::uint32_t level;
    std::vector<std::string> methods;
  } cases[] = {
      {1, {"LZMA2:12", "LZMA2:13", "LZMA2:20"}},  // preset 1: 1 MiB at most
      {5, {"LZMA2:12", "LZMA2:13", "LZMA2:22"}},
      {9, {"LZMA2:12", "LZMA2:13", "LZMA2:22"}},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      const std::string out = path(fmt::format("d{}-{}.7z", c.level, threads));
      ASSERT_TRUE(run_blocking("pack_7z", [&] { return write_7z(files, out, c.level, cancel_, done_, threads); }));
      Slt s = list_slt(out);
      ASSERT_EQ(s.entries.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.entries[i]["Method"], c.methods[i]) << c.level << " " << i;
      auto x = run(seven_zip() + " x -y -o" + quote(path(fmt::format("xd{}-{}", c.level, threads))) + " " + quote(out));
      ASSERT_EQ(x.code, 0) << x.out;
      // Whatever the level and thread count, the 3 MiB file extracts back to its source bytes.
      EXPECT_EQ(read_all(path(fmt::format("xd{}-{}/mid.txt", c.level, threads))), read_all(files[2].path.string()));
    }
  }
}

TEST_F(Write7z, TheHeaderIsCompressedAndEveryReaderReadsIt) {
  // Thousands of tiny files: the header is most of the archive, and names
  // and times repeat.
  std::vector<LocalFile> files;
  // 5000 one-byte files spread over ten directories, with non-ASCII names that differ only in
  // their number.
  for (int i = 0; i < 5000; ++i) files.push_back(make(fmt::format("d{}/tệp {:04}.txt", i % 10, i), "x"));
  for (std::uint32_t level : {0u, 1u, 9u}) {
    SCOPED_TRACE(level);
    const std::string out = path(fmt::format("h{}.7z", level));
    ASSERT_TRUE(pack(files, level, out));
    // Plain, each entry's name, sizes and three times alone take over 60 bytes.
    EXPECT_LT(fs::file_size(out), 5000u * 25) << fs::file_size(out);
    auto t = run(seven_zip() + " t " + quote(out));
    EXPECT_EQ(t.code, 0) << t.out.substr(0, 1000);
    // bsdtar lists one line per entry; py7zr prints the name count and None when every entry
    // checks out.
    auto listed = run("bsdtar -tf " + quote(out) + " | wc -l");
    EXPECT_EQ(listed.out, "5000\n");
    auto py = run("/usr/bin/python3 -c " + quote("import py7zr, sys\nz = py7zr.SevenZipFile(sys.argv[1])\n"
                                                 "print(len(z.getnames()), z.testzip())") +
                  " " + quote(out));
    EXPECT_EQ(py.out, "5000 None\n") << py.out.substr(0, 1000);
  }
}

TEST_F(Write7z, ContentsExtractBackAndProgressCountsTheSources) {
  auto files = corpus();
  // The stored name has a backslash, which the extract check below expects to come back as "_".
  files.push_back(make("sub/Ảnh 01.jpg", random_of(9000, 5), 0, "sub\\Ảnh 01.jpg"));
  // Larger than one LZMA2 chunk, compressible and not.
  files.push_back(make("big/mixed.bin", text_of(3 << 20) + random_of(5 << 19, 9)));
  const std::string out = path("x.7z");
  ASSERT_TRUE(pack(files, 5, out));
  // The progress is the sum of the source sizes: 200,000 + 50,000 + 9,000 + 3 MiB + 2.5 MiB. The
  // empty file adds nothing.
  EXPECT_EQ(done_.load(), 200000u + 50000u + 9000u + (3u << 20) + (5u << 19));
  auto x = run(seven_zip() + " x -y -o" + quote(path("x")) + " " + quote(out));
  ASSERT_EQ(x.code, 0) << x.out;
  EXPECT_EQ(read_all(path("x/a/notes.txt")), read_all(files[0].path));
  EXPECT_EQ(read_all(path("x/b.bin")), read_all(files[1].path));
  EXPECT_TRUE(fs::exists(path("x/empty.txt")));
  // A "\" in a Linux name is no separator: it is stored as "_", as ZIP stores it.
  EXPECT_EQ(read_all(path("x/sub_Ảnh 01.jpg")), read_all(files[3].path));
  EXPECT_EQ(read_all(path("x/big/mixed.bin")), read_all(files[4].path));
  EXPECT_EQ(run("bsdtar -tf " + quote(out)).code, 0);
}

// The form a download bundle packs with: onto the part file it made, with
// the progress into the counter it hands over (one nothing else reads).
TEST_F(Write7z, OntoAFileTheCallerMadeCountsOnlyIntoTheCounterGiven) {
  auto files = corpus();
  // This overload takes an OutFile the caller has already created, together with its path.
  auto out = OutFile::create(path("d.7z"), kOutBuffer);
  ASSERT_TRUE(out.has_value());
  std::atomic<std::uint64_t> given{0};
  ASSERT_TRUE(run_blocking("download_7z", [&] { return write_7z(files, std::move(*out), path("d.7z"), 1, cancel_, given, 1); }));
  // The fixture's done_ is never touched; every source byte goes to the counter passed in.
  EXPECT_EQ(done_.load(), 0u);
  std::uint64_t bytes = 0;
  for (const LocalFile& f : files) bytes += fs::file_size(f.path);
  EXPECT_EQ(given.load(), bytes);
  EXPECT_EQ(run(seven_zip() + " t " + quote(path("d.7z"))).code, 0);
}

TEST_F(Write7z, EmptyListIsAValidArchive) {
  ASSERT_TRUE(pack({}, 5, path("e.7z")));
  // An archive with no entries is exactly 32 bytes, the same offset one_stream_each skips before
  // its first entry.
  EXPECT_EQ(fs::file_size(path("e.7z")), 32u);
  auto t = run(seven_zip() + " t " + quote(path("e.7z")));
  EXPECT_EQ(t.code, 0) << t.out;
  // A list holding only an empty file has no data streams, yet 7z tests it as valid and lists the
  // entry.
  ASSERT_TRUE(pack({make("z.txt", "")}, 5, path("z.7z")));  // only an empty file: no streams
  t = run(seven_zip() + " t " + quote(path("z.7z")));
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_EQ(list_slt(path("z.7z")).entries.at(0)["Path"], "z.txt");
}

TEST_F(Write7z, Failures) {
  // The missing source is listed at 3 bytes; the error comes from opening it, after a.txt has been
  // packed.
  LocalFile gone{path("src/gone.txt"), "gone.txt", 3, 0};
  auto r = pack({make("a.txt", "abc"), gone}, 5, path("v.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đọc được " + gone.path.string());
  EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");

  // When the output cannot be created, the system's message is part of the error text itself.
  r = pack({}, 5, path("no/dir/a.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Không tạo được " + path("no/dir/a.7z") + ": No such file or directory (os error 2)");

  // Writes to /dev/full fail with ENOSPC, and the text carries the 7z write prefix.
  r = pack({make("b.txt", "abc")}, 5, "/dev/full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Lỗi khi ghi 7z: Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)");

  // A token cancelled before the call fails with the bare cancel text, with no entry name. cancel_
  // stays cancelled, and this is the test's last step.
  cancel_.cancel();
  r = pack({make("c.txt", "abc")}, 5, path("c.7z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
}

TEST_F(Write7z, CancelInsideAnEntryStopsWithinOneRead) {
  for (std::uint32_t level : {0u, 9u}) {
    // The source is a pipe fed by the test, so reading moves forward only when feed.send supplies
    // bytes.
    const std::string fifo = path("big" + std::to_string(level) + ".bin");
    PipeFeeder feed(fifo);
    // The counter is reset and each level gets a fresh token, so the second level starts
    // uncancelled.
    done_ = 0;
    CancelToken cancel;
    Result<void> result;
    std::thread writer([&] {
      result = run_blocking("pack_7z", [&] { return write_7z({LocalFile{fifo, "big.bin", 0, 0}}, fifo + ".7z", level, cancel, done_, 1); });
    });
    feed.send(4096);
    ASSERT_TRUE(test::wait_for([&] { return done_.load() >= 4096; }));
    cancel.cancel();
    // The second send releases a read that may already be waiting. A cap of 8192 allows at most
    // that one read after the cancel.
    feed.send(4096);
    writer.join();
    ASSERT_FALSE(result);
    // A cancel in the middle of an entry is wrapped with that entry's name.
    EXPECT_EQ(result.error().text(), "Lỗi khi nén big.bin: Đã huỷ");
    EXPECT_LE(done_.load(), 8192u);
  }
}

}  // namespace
}  // namespace brimvale

namespace brimvale {
namespace {

class Write7zThreads : public Write7z {
 protected:
  // Reading a file must not change what the next archive records of it: an
  // access time later than the write time and recent is left alone.
  void keep_times(const std::vector<LocalFile>& files) {
    // In utimensat's pair the first time is access and the second is modification.
    const timespec ts[2] = {{::time(nullptr) + 2 * 86400, 0}, {1700000000, 0}};
    for (const LocalFile& f : files) ::utimensat(AT_FDCWD, f.path.c_str(), ts, 0);
  }
  Result<void> pack_on(const std::vector<LocalFile>& files, std::uint32_t level, const std::string& out,
                       unsigned threads) {
    return run_blocking("pack_7z", [&] { return write_7z(files, out, level, cancel_, done_, threads); });
  }
  // The archive the writer makes entry by entry on one thread, reading each
  // file as it goes.
  void one_stream_each(const std::vector<LocalFile>& files, std::uint32_t level, const std::string& out) {
    // The reference writer uses a 1 MiB buffer. skip_to(32) must succeed before entries go in, and
    // entry data starts after those 32 bytes.
    auto file = OutFile::create(out, 1 << 20);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->skip_to(32), 0);
    SevenZWriter w(std::move(*file), level);
    for (const LocalFile& f : files) {
      int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Each file is read through its descriptor in 4096-byte pieces and declared at its listed
      // size.
      auto read = [fd](std::uint8_t* buf, std::size_t n) -> Result<std::size_t> {
        return static_cast<std::size_t>(::read(fd, buf, n));
      };
      // sevenz_times_of reads the times from the file, so keep_times must have run first for the
      // reference to match.
      ASSERT_TRUE(w.add(f.rel, sevenz_times_of(f.path.string()), read, 4096, f.size));
      ::close(fd);
    }
    ASSERT_TRUE(w.finish());
  }
};

TEST_F(Write7zThreads, FilesUpToABlockAreTheOneStreamArchiveByteForByte) {
  std::vector<LocalFile> files;
  // The sizes run from 3,000 up to 3,000 + 6,151 × 23 = 144,473 bytes, all well under a 32 MiB
  // block.
  for (int i = 0; i < 24; ++i) files.push_back(make("t/" + std::to_string(i) + ".txt", text_of(3000 + 6151 * i)));
  // Random bytes, but said three times: the encoder's, as in one stream.
  files.push_back(make("b.bin", random_of(30000, 3) + random_of(30000, 3) + random_of(30000, 3)));
  files.push_back(make("empty.txt", ""));
  keep_times(files);
  for (std::uint32_t level : {1u, 5u}) {
    const std::string ref = path("ref-" + std::to_string(level) + ".7z");
    // One reference per level, made before the 1-thread and 4-thread packs it is compared with.
    one_stream_each(files, level, ref);
    for (unsigned threads : {1u, 4u}) {
      const std::string out = path("t" + std::to_string(threads) + "-" + std::to_string(level) + ".7z");
      ASSERT_TRUE(pack_on(files, level, out, threads));
      EXPECT_EQ(read_all(out), read_all(ref)) << "level " << level << ", " << threads << " threads";
    }
  }
}

TEST_F(Write7zThreads, ALargeFileIsCutIntoBlocksThatOutsideToolsReadBack) {
  // Level 1 cuts at 32 MiB: two blocks, the second one short.
  const std::string body = text_of((32 << 20) + 4097);
  std::vector<LocalFile> files = {make("small.txt", text_of(5000)), make("big.txt", body), make("tail.txt", "x")};
  keep_times(files);
  std::uint64_t total = 0;
  for (const LocalFile& f : files) total += f.size;
  done_ = 0;
  ASSERT_TRUE(pack_on(files, 1, path("one.7z"), 1));
  // The total is 5,000 + the body + 1, counted once across both blocks.
  EXPECT_EQ(done_.load(), total);
  ASSERT_TRUE(pack_on(files, 1, path("four.7z"), 4));
  EXPECT_EQ(read_all(path("four.7z")), read_all(path("one.7z")));

  auto t = run(seven_zip() + " t " + quote(path("four.7z")));
  ASSERT_EQ(t.code, 0) << t.out;
  Slt s = list_slt(path("four.7z"));
  EXPECT_EQ(s.archive["Solid"], "-");
  EXPECT_EQ(s.archive["Blocks"], "3");  // one folder a file, however many blocks inside
  auto x = run(seven_zip() + " x -y -o" + quote(path("out")) + " " + quote(path("four.7z")));
  ASSERT_EQ(x.code, 0) << x.out;
  EXPECT_EQ(read_all(path("out/big.txt")), body);
  EXPECT_EQ(read_all(path("out/tail.txt")), "x");
}

TEST_F(Write7zThreads, MediaFilesAreCutIntoSmallBlocksOtherFilesOfTheSameSizeAreNot) {
  // 2.5 MiB: three blocks for a video, one stream for text and for binary
  // data that compresses (random bytes repeated within the dictionary).
  auto repeated = [](const std::string& piece, std::size_t n) {
    std::string s;
    while (s.size() < n) s += piece;
    s.resize(n);
    return s;
  };
  // (5 << 19) + 7 = 2,621,447 bytes. The upper-case ".MP4" is still treated as video.
  const std::size_t size = (5u << 19) + 7;
  const struct {
    const char* name;
    std::string body;
    bool cut;
  } cases[] = {{"clip.MP4", random_of(size, 11), true},
               {"notes.txt", text_of(size), false},
               {"raw.bin", repeated(random_of(1u << 19, 12), size), false}};
  for (const auto& c : cases) {
    std::vector<LocalFile> files = {make(c.name, c.body)};
    keep_times(files);
    const std::string base = std::string(c.name);
    one_stream_each(files, 1, path(base + "-ref.7z"));
    ASSERT_TRUE(pack_on(files, 1, path(base + "-1.7z"), 1));
    ASSERT_TRUE(pack_on(files, 1, path(base + "-4.7z"), 4));
    EXPECT_EQ(read_all(path(base + "-4.7z")), read_all(path(base + "-1.7z"))) << c.name;
    // Only the video differs from the one-stream reference; the text and the repeated binary data
    // pack exactly as that reference does.
    EXPECT_EQ(read_all(path(base + "-1.7z")) != read_all(path(base + "-ref.7z")), c.cut) << c.name;
    auto x = run(seven_zip() + " x -y -o" + quote(path("out-" + base)) + " " + quote(path(base + "-4.7z")));
    ASSERT_EQ(x.code, 0) << x.out;
    EXPECT_EQ(read_all(path("out-" + base + "/" + c.name)), c.body) << c.name;
  }
}

TEST_F(Write7zThreads, IncompressibleBlocksAreStoredChunksEveryThreadCountAlike) {
  // Random bytes as a video (three blocks), as a plain file (one) and under
  // 64 KiB (left to the encoder), beside text that compresses, and a video
  // whose blocks go stored, encoded, stored.
  const std::size_t video = (5u << 19) + 7;
  std::vector<LocalFile> files = {make("clip.mp4", random_of(video, 21)), make("raw.bin", random_of(300000, 22)),
                                  make("notes.txt", text_of(200000)), make("small.bin", random_of(40000, 23)),
                                  make("mixed.mov", random_of(1u << 20, 24) + text_of(1u << 20) + random_of(1u << 19, 25))};
  keep_times(files);
  // The stored layout: 3 bytes of header a 64 KiB chunk, the end marker.
  auto stored = [](std::uint64_t n) { return n + 3 * ((n + 65535) / 65536) + 1; };
  for (std::uint32_t level : {1u, 5u, 9u}) {
    SCOPED_TRACE(level);
    const std::string ref = path(fmt::format("ref-{}.7z", level));
    one_stream_each(files, level, ref);
    const std::string one = path(fmt::format("one-{}.7z", level));
    ASSERT_TRUE(pack_on(files, level, one, 1));
    ASSERT_TRUE(pack_on(files, level, path(fmt::format("four-{}.7z", level)), 4));
    EXPECT_EQ(read_all(path(fmt::format("four-{}.7z", level))), read_all(one));
    // Storing the incompressible blocks makes every archive smaller than the reference, which
    // encodes everything.
    EXPECT_LT(read_all(one).size(), read_all(ref).size());

    Slt s = list_slt(one);
    ASSERT_EQ(s.entries.size(), 5u);
    // The video's blocks are cut at chunk bounds; only the last has the marker.
    EXPECT_EQ(s.entries[0]["Packed Size"], std::to_string(stored(video))) << "clip.mp4";
    EXPECT_EQ(s.entries[1]["Packed Size"], std::to_string(stored(300000))) << "raw.bin";
    EXPECT_LT(std::stoull(s.entries[2]["Packed Size"]), 100000u) << "notes.txt";
    // Under 64 KiB the random file goes through the encoder, so its packed size ends up above the
    // 40,000 source bytes.
    EXPECT_GT(std::stoull(s.entries[3]["Packed Size"]), 40000u) << "small.bin";
    // The two random pieces, 1.5 MiB in all, are stored; the 1 MiB of text compresses to less than
    // the 20,000 bytes allowed on top.
    EXPECT_LT(std::stoull(s.entries[4]["Packed Size"]), stored(3u << 19) + 20000) << "mixed.mov";
    // Every reader decodes the chunks: py7zr checks each CRC, bsdtar's files are compared.
    auto py = run("/usr/bin/python3 -c " + quote("import py7zr, sys\nprint(py7zr.SevenZipFile(sys.argv[1]).testzip())") +
                  " " + quote(one));
    EXPECT_EQ(py.out, "None\n") << py.out.substr(0, 1000);
    const std::string by_tar = path(fmt::format("tar{}", level));
    // bsdtar -C needs the directory to exist already.
    fs::create_directories(by_tar);
    auto tar = run("bsdtar -xf " + quote(one) + " -C " + quote(by_tar));
    ASSERT_EQ(tar.code, 0) << tar.out;
    auto x = run(seven_zip() + " x -y -o" + quote(path(fmt::format("x{}", level))) + " " + quote(one));
    ASSERT_EQ(x.code, 0) << x.out;
    for (const LocalFile& f : files) {
      // Both the 7z tree and the bsdtar tree must match each source.
      EXPECT_EQ(read_all(path(fmt::format("x{}/{}", level, f.rel))), read_all(f.path.string())) << f.rel;
      EXPECT_EQ(read_all(by_tar + "/" + f.rel), read_all(f.path.string())) << f.rel;
    }
  }
}

TEST_F(Write7zThreads, ManyThreadsReportTheFirstFailureInEntryOrder) {
  // The missing source is listed at 10 bytes; the twelve entries after it can be compressed ahead
  // on the four threads.
  std::vector<LocalFile> files = {make("a.txt", text_of(4000)), LocalFile{path("src/gone.txt"), "gone.txt", 10, 0}};
  for (int i = 0; i < 12; ++i) files.push_back(make("c" + std::to_string(i) + ".txt", text_of(40000)));
  done_ = 0;
  auto r = pack_on(files, 5, path("f.7z"), 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đọc được " + path("src/gone.txt"));
  // Only a.txt is counted, so nothing compressed ahead for later entries reaches the counter.
  EXPECT_EQ(done_.load(), 4000u);
}

}  // namespace
}  // namespace brimvale
