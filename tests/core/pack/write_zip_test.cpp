#include "core/pack/write_zip.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/pack/zip_writer.hpp"
#include "platform/os/files.hpp"
#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using pack_test::PackTest;
using pack_test::PipeFeeder;
using pack_test::quote;
using pack_test::run;
using pack_test::ScopedTz;
using pack_test::seven_zip;

// One line per entry, as python's zipfile (not our code) reads the archive.
constexpr const char* kListing = R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.compress_type, i.create_system, oct(i.external_attr >> 16),
          i.flag_bits & 0x800, i.date_time, i.file_size, i.extra.hex())
print("test:", z.testzip())
)";

class WriteZip : public PackTest {
 protected:
  Result<void> zip(const std::vector<LocalFile>& files, std::uint32_t level,
                   const std::string& out) {
    return write_zip(files, out, level, cancel_, done_);
  }
  std::string listing(const std::string& archive) const {
    auto r = run("PYTHONIOENCODING=utf-8 python3 -c " + quote(kListing) + " " + quote(archive));
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
  }

  CancelToken cancel_;
  std::atomic<std::uint64_t> done_{0};
};

TEST_F(WriteZip, MixedSetInGivenOrderPassesOutsideVerifiers) {
  ScopedTz tz("UTC");
  std::vector<LocalFile> files = {
      make("notes.txt", text_of(100000)),
      make("photo.JPG", random_of(30000, 1)),
      make("Thư mục/ảnh.heic", random_of(20000, 2)),
      make("a/b/c.txt", text_of(5000), 315532800),
      make("empty.txt", ""),
      make("noise.bin", random_of(300000, 3)),
      // Past the 1 MiB output buffer: its header is patched on disk, not in memory.
      make("big/log.txt", text_of(3 << 20) + random_of(1 << 20, 4)),
  };
  const std::string out = path("mixed.zip");
  ASSERT_TRUE(zip(files, 6, out)) << "write_zip failed";

  EXPECT_EQ(listing(out),
            "notes.txt 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 100000 \n"
            "photo.JPG 0 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 30000 \n"
            "Thư mục/ảnh.heic 0 3 0o100644 2048 (2023, 11, 14, 22, 13, 20) 20000 \n"
            "a/b/c.txt 8 3 0o100644 0 (1980, 1, 1, 0, 0, 0) 5000 \n"
            "empty.txt 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 0 \n"
            "noise.bin 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 300000 \n"
            "big/log.txt 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 4194304 \n"
            "test: None\n");
  auto t = run("unzip -t " + quote(out));
  EXPECT_EQ(t.code, 0) << t.out;
  auto s = run(seven_zip() + " t " + quote(out));
  EXPECT_EQ(s.code, 0) << s.out;

  // bsdtar unpacks every entry to the bytes of its source.
  fs::create_directories(dir_ / "x");
  auto x = run("bsdtar -xf " + quote(out) + " -C " + quote(path("x")));
  ASSERT_EQ(x.code, 0) << x.out;
  for (const LocalFile& f : files) EXPECT_EQ(read_all(path("x/" + f.rel)), read_all(f.path)) << f.rel;

  std::uint64_t total = 0;
  for (const LocalFile& f : files) total += f.size;
  EXPECT_EQ(done_.load(), total);
}

TEST_F(WriteZip, EmptyListIsAValidEmptyArchive) {
  const std::string out = path("empty.zip");
  ASSERT_TRUE(zip({}, 6, out));
  EXPECT_EQ(fs::file_size(out), 22u);
  EXPECT_EQ(listing(out), "test: None\n");
  auto s = run(seven_zip() + " t " + quote(out));
  EXPECT_EQ(s.code, 0) << s.out;
  EXPECT_EQ(run("bsdtar -tf " + quote(out)).code, 0);
}

TEST_F(WriteZip, LevelZeroStoresAndLevelsAboveNineAreNine) {
  std::vector<LocalFile> files = {make("a.txt", text_of(50000)), make("b.log", text_of(7000))};
  ASSERT_TRUE(zip(files, 0, path("l0.zip")));
  EXPECT_EQ(listing(path("l0.zip")).substr(0, 12), "a.txt 0 3 0o");
  ASSERT_TRUE(zip(files, 9, path("l9.zip")));
  ASSERT_TRUE(zip(files, 12, path("l12.zip")));
  EXPECT_EQ(read_all(path("l9.zip")), read_all(path("l12.zip")));
  EXPECT_NE(read_all(path("l9.zip")), read_all(path("l0.zip")));
  EXPECT_EQ(run("unzip -tq " + quote(path("l0.zip"))).code, 0);
}

TEST_F(WriteZip, DuplicateNameIsRefusedAtTheSecondEntry) {
  std::vector<LocalFile> files = {make("a.txt", "one"), make("b/a.txt", "two", 0, "a.txt")};
  auto r = zip(files, 6, path("dup.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Tên mục bị trùng trong tệp ZIP: a.txt");
  EXPECT_EQ(done_.load(), 3u);  // the first entry was copied
}

TEST_F(WriteZip, VanishedSourceNamesItsFullPath) {
  LocalFile gone{path("src/gone.txt"), "gone.txt", 10, 0};
  auto r = zip({make("a.txt", "abc"), gone}, 6, path("v.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đọc được " + gone.path.string());
  EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(path("v.zip")));  // left for the caller to clean up
}

TEST_F(WriteZip, OutputThatCannotBeCreated) {
  auto r = zip({}, 6, path("no/such/dir/a.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không tạo được " + path("no/such/dir/a.zip"));
  EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");
}

TEST_F(WriteZip, FailedFlushGivesTheSystemText) {
  auto r = zip({make("a.txt", "abc")}, 6, "/dev/full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)");
}

TEST_F(WriteZip, CancelBeforeAnEntry) {
  cancel_.cancel();
  auto r = zip({make("a.txt", "abc")}, 6, path("c.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_EQ(done_.load(), 0u);
}

TEST_F(WriteZip, CancelDuringALargeFileStopsWithinOneRead) {
  PipeFeeder feed(path("big.bin"));
  LocalFile big{path("big.bin"), "big.bin", 1u << 30, 0};
  Result<void> result;
  std::thread writer([&] { result = zip({big}, 6, path("big.zip")); });
  feed.send(8192);
  ASSERT_TRUE(test::wait_for([&] { return done_.load() >= 8192; }));
  cancel_.cancel();
  feed.send(8192);  // a read already waiting may take this one, no more
  writer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Lỗi khi nén big.bin");
  EXPECT_EQ(result.error().cause_text(), "Đã huỷ");
  EXPECT_GE(done_.load(), 8192u);
  EXPECT_LE(done_.load(), 16384u);
}

// The Zip64 form itself, on small entries: the writer takes the flag as given.
TEST_F(WriteZip, LargeFileFormReadsBackEverywhere) {
  ScopedTz tz("UTC");
  const std::string out = path("z64.zip");
  auto file = OutFile::create(out, 1 << 20);
  ASSERT_TRUE(file);
  ZipWriter w(std::move(*file));
  const std::string body = text_of(40000);
  for (auto [name, method] : {std::pair{"big.txt", ZipMethod::deflate},
                              std::pair{"big.raw", ZipMethod::stored}}) {
    ZipEntryOptions o = zip_entry_options(name, 10, 6, 1700000000);
    o.method = method;
    o.large_file = true;
    ASSERT_TRUE(w.start_entry(name, o));
    ASSERT_TRUE(w.write(body.data(), body.size()));
  }
  ASSERT_TRUE(w.start_entry("small.txt", zip_entry_options("small.txt", 3, 6, 1700000000)));
  ASSERT_TRUE(w.write("abc", 3));
  ASSERT_TRUE(w.finish());

  // Central extra field 0x0001 holds both sizes (40000 = 0x9c40; the packed
  // size of big.txt depends on zlib, so only its first half is pinned).
  const std::string l = listing(out);
  EXPECT_TRUE(l.starts_with("big.txt 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 40000 "
                            "01001000409c000000000000"))
      << l;
  EXPECT_NE(l.find("\nbig.raw 0 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 40000 "
                   "01001000409c000000000000409c000000000000\n"
                   "small.txt 8 3 0o100644 0 (2023, 11, 14, 22, 13, 20) 3 \n"
                   "test: None\n"),
            std::string::npos)
      << l;
  const std::string bytes = read_all(out);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 45);  // version needed: Zip64
  EXPECT_EQ(bytes.substr(18, 8), std::string(8, '\xff'));  // sizes live in the extra field
  EXPECT_EQ(run("unzip -tq " + quote(out)).code, 0);
  auto s = run(seven_zip() + " t " + quote(out));
  EXPECT_EQ(s.code, 0) << s.out;
}

// An entry added whole from a file compressed elsewhere (deflate_file) is the
// entry the writer streams from the plain bytes, in both methods and both
// forms, and a compressed file shorter than announced fails the entry.
TEST_F(WriteZip, AWholeEntryFromACompressedFileIsTheStreamedEntryByteForByte) {
  const std::string body = text_of(300000) + random_of(100000, 3);
  const std::string plain = path("plain");
  std::ofstream(plain, std::ios::binary) << body;
  for (ZipMethod method : {ZipMethod::deflate, ZipMethod::stored}) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << (method == ZipMethod::deflate ? "deflate" : "stored") << (large ? ", Zip64" : ""));
      ZipEntryOptions o = zip_entry_options("e.txt", body.size(), 6, 1700000000);
      o.method = method;
      o.large_file = large;
      auto streamed_file = OutFile::create(path("streamed.zip"), 1 << 20);
      ASSERT_TRUE(streamed_file);
      ZipWriter streamed(std::move(*streamed_file));
      ASSERT_TRUE(streamed.start_entry("e.txt", o));
      for (std::size_t at = 0; at < body.size(); at += kZipCopyPiece) {
        const std::size_t n = std::min(kZipCopyPiece, body.size() - at);
        ASSERT_TRUE(streamed.write(body.data() + at, n));
      }
      ASSERT_TRUE(streamed.start_entry("tail.txt", zip_entry_options("tail.txt", 3, 6, 0)));
      ASSERT_TRUE(streamed.write("abc", 3));
      ASSERT_TRUE(streamed.finish());

      // The compressed bytes in a file of their own, as a bundle's sender leaves them.
      std::string packed_bytes;
      std::uint32_t crc = 0;
      if (method == ZipMethod::deflate) {
        UniqueFd src(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
        auto d = deflate_file(
            src.get(), 6,
            [&](std::span<const std::uint8_t> piece) -> Result<void> {
              packed_bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
              return {};
            },
            [] { return false; });
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size, body.size());
        EXPECT_EQ(d->packed, packed_bytes.size());
        crc = d->crc;
      } else {
        packed_bytes = body;
        crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
      }
      const std::string packed = path("packed");
      std::ofstream(packed, std::ios::binary) << packed_bytes;
      auto whole_file = OutFile::create(path("whole.zip"), 1 << 20);
      ASSERT_TRUE(whole_file);
      ZipWriter whole(std::move(*whole_file));
      UniqueFd in(::open(packed.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(whole.add_whole("e.txt", o, crc, body.size(), in.get(), packed_bytes.size()));
      ASSERT_TRUE(whole.start_entry("tail.txt", zip_entry_options("tail.txt", 3, 6, 0)));
      ASSERT_TRUE(whole.write("abc", 3));
      ASSERT_TRUE(whole.finish());
      EXPECT_TRUE(read_all(path("whole.zip")) == read_all(path("streamed.zip")));
      EXPECT_EQ(run("unzip -tq " + quote(path("whole.zip"))).code, 0);

      auto short_file = OutFile::create(path("short.zip"), 1 << 20);
      ZipWriter cut(std::move(*short_file));
      UniqueFd again(::open(packed.c_str(), O_RDONLY | O_CLOEXEC));
      auto r = cut.add_whole("e.txt", o, crc, body.size(), again.get(), packed_bytes.size() + 1);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "Tệp nén tạm ngắn hơn mục của nó");
    }
  }
}

// Without the Zip64 form a 32-bit size would wrap; the writer refuses instead.
TEST_F(WriteZip, EntryPastThePlainLimitIsRefused) {
  auto file = OutFile::create(path("limit.zip"), 1 << 20);
  ASSERT_TRUE(file);
  ZipWriter w(std::move(*file), /*max_plain_size=*/1000);
  ZipEntryOptions stored = zip_entry_options("a.jpg", 10, 6, 0);
  ASSERT_TRUE(w.start_entry("a.jpg", stored));
  const std::string noise = random_of(1001);
  ASSERT_TRUE(w.write(noise.data(), 1000));
  auto r = w.write(noise.data(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Mục vượt quá 4 GiB mà không ở dạng Zip64");

  // Deflate output that grows past the limit is caught too (random data does not shrink).
  auto file2 = OutFile::create(path("limit2.zip"), 1 << 20);
  ZipWriter w2(std::move(*file2), 1000);
  ASSERT_TRUE(w2.start_entry("a.bin", zip_entry_options("a.bin", 10, 6, 0)));
  ASSERT_TRUE(w2.write(noise.data(), 1000));
  auto r2 = w2.end_entry();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "Mục nén vượt quá 4 GiB mà không ở dạng Zip64");
  // An entry added whole fails as the streamed one would.
  const std::span<const std::uint8_t> packed(reinterpret_cast<const std::uint8_t*>(noise.data()), 1001);
  auto file4 = OutFile::create(path("limit4.zip"), 1 << 20);
  ZipWriter w4(std::move(*file4), 1000);
  auto r4 = w4.add_whole("a.bin", zip_entry_options("a.bin", 10, 6, 0), 0, 1000, packed);
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error().text(), "Mục nén vượt quá 4 GiB mà không ở dạng Zip64");
  auto r5 = w4.add_whole("b.bin", zip_entry_options("b.bin", 10, 6, 0), 0, 1001, packed.first(10));
  ASSERT_FALSE(r5);
  EXPECT_EQ(r5.error().text(), "Mục vượt quá 4 GiB mà không ở dạng Zip64");

  // The same sizes are fine in the Zip64 form.
  auto file3 = OutFile::create(path("limit3.zip"), 1 << 20);
  ZipWriter w3(std::move(*file3), 1000);
  stored.large_file = true;
  ASSERT_TRUE(w3.start_entry("a.jpg", stored));
  ASSERT_TRUE(w3.write(noise.data(), 1001));
  ASSERT_TRUE(w3.finish());
  EXPECT_EQ(run("unzip -tq " + quote(path("limit3.zip"))).code, 0);
}

// Reads 4 GiB of a sparse file: only with BRIMVALE_SLOW_TESTS=1.
TEST_F(WriteZip, SparseFileAtTheThresholdTakesTheZip64Form) {
  if (!std::getenv("BRIMVALE_SLOW_TESTS")) GTEST_SKIP() << "set BRIMVALE_SLOW_TESTS=1";
  const std::string src = path("huge.bin");
  {
    std::ofstream(src, std::ios::binary);
  }
  fs::resize_file(src, 4294901760ull);
  const std::string out = path("huge.zip");
  ASSERT_TRUE(zip({LocalFile{src, "huge.bin", 4294901760ull, 1700000000}}, 1, out));
  EXPECT_EQ(done_.load(), 4294901760ull);
  auto l = listing(out);
  EXPECT_NE(l.find("huge.bin 8 3 0o100644 0"), std::string::npos) << l;
  EXPECT_NE(l.find(" 4294901760 01001000"), std::string::npos) << l;
  EXPECT_EQ(run("unzip -tq " + quote(out)).code, 0);
}

}  // namespace
}  // namespace brimvale

namespace brimvale {
namespace {

// Compressing ahead on other threads changes how the bytes are made, never
// which bytes: the archive of every thread count is the one thread's, byte
// for byte, and outside readers take it.
TEST_F(WriteZip, ManyThreadsWriteTheOneThreadArchiveByteForByte) {
  std::vector<LocalFile> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(make("t/" + std::to_string(i) + ".txt", text_of(1000 + 7919 * i), 1700000000 + i));
  }
  files.push_back(make("photo.jpg", random_of(200000, 5)));        // stored, written in place
  files.push_back(make("empty.txt", ""));
  files.push_back(make("large.log", text_of((16 << 20) + 12345)));  // past the ahead limit: streamed
  files.push_back(make("noise.bin", random_of(300000, 6)));         // Deflate of noise
  files.push_back(make("z/last.txt", text_of(70000)));
  std::uint64_t total = 0;
  for (const LocalFile& f : files) total += f.size;

  for (std::uint32_t level : {1u, 6u, 9u}) {
    const std::string one = path("one-" + std::to_string(level) + ".zip");
    ASSERT_TRUE(write_zip(files, one, level, cancel_, done_, 1));
    for (unsigned threads : {2u, 8u}) {
      done_ = 0;
      const std::string many = path("many-" + std::to_string(level) + "-" + std::to_string(threads) + ".zip");
      ASSERT_TRUE(write_zip(files, many, level, cancel_, done_, threads));
      EXPECT_EQ(done_.load(), total);
      EXPECT_EQ(read_all(many), read_all(one)) << "level " << level << ", " << threads << " threads";
    }
  }
  const std::string many = path("many-6-8.zip");
  EXPECT_EQ(run("unzip -tq " + quote(many)).code, 0);
  EXPECT_NE(listing(many).find("test: None"), std::string::npos);
  auto t = run(seven_zip() + " t " + quote(many));
  EXPECT_EQ(t.code, 0) << t.out;
}

TEST_F(WriteZip, ManyThreadsReportTheFirstFailureInEntryOrder) {
  // The second entry's source is gone; later entries compressed ahead are dropped.
  std::vector<LocalFile> files = {make("a.txt", text_of(4000)), LocalFile{path("src/gone.txt"), "gone.txt", 10, 0}};
  for (int i = 0; i < 20; ++i) files.push_back(make("c" + std::to_string(i) + ".txt", text_of(50000)));
  auto r = write_zip(files, path("f.zip"), 6, cancel_, done_, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Không đọc được " + path("src/gone.txt"));
  EXPECT_EQ(r.error().cause_text(), "No such file or directory (os error 2)");
  EXPECT_EQ(done_.load(), 4000u);  // what was written: the first entry only
}

TEST_F(WriteZip, CancelStopsTheThreadsCompressingAhead) {
  // Entries read from pipes never end by themselves: only the cancel ends them.
  std::vector<std::unique_ptr<PipeFeeder>> feeds;
  std::vector<LocalFile> files;
  for (int i = 0; i < 4; ++i) {
    const std::string p = path("fifo" + std::to_string(i) + ".txt");
    feeds.push_back(std::make_unique<PipeFeeder>(p));
    files.push_back(LocalFile{p, "fifo" + std::to_string(i) + ".txt", 1000, 0});
  }
  Result<void> result;
  std::thread writer([&] { result = write_zip(files, path("c.zip"), 6, cancel_, done_, 4); });
  for (auto& f : feeds) f->send(8192);
  cancel_.cancel();
  for (auto& f : feeds) f->send(8192);  // a read already waiting takes this, and sees the cancel
  writer.join();
  // Cancelled before the first entry, or while its data was being read.
  ASSERT_FALSE(result);
  if (result.error().text() != "Đã huỷ") {
    EXPECT_EQ(result.error().text(), "Lỗi khi nén fifo0.txt");
    EXPECT_EQ(result.error().cause_text(), "Đã huỷ");
  }
}

}  // namespace
}  // namespace brimvale
