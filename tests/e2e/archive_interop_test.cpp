// Archives of hostile trees, packed end to end (a NAS upload with packing
// through brimvale-headless) and checked by every outside reader the test
// packages install: `7zz t` and `7zz x`, `unzip -t`, `bsdtar -t` and python's
// zipfile, which compare every entry's bytes with its source. Names that
// readers treat alike (a backslash, a name that becomes another one), names no
// Windows program would write, NFC and NFD twins, empty files, 255-byte names,
// 65,536 entries, and sources that shrink or grow while they are packed: each
// archive extracts to exactly the files chosen, or the task fails and no
// archive reaches the NAS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"
#include "tests/e2e/driver_rung.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pack_test::quote;

// argv: "zip" ARCHIVE MANIFEST, or "dir" FOLDER MANIFEST (what `7zz x` made).
// The manifest is a list of [names, sources]: the names must all be there,
// holding the sources' bytes in some order (names made unique by a number
// depend on the order the folder is listed in); no other name may be.
constexpr const char* kCompare = R"(
import hashlib, json, os, sys, zipfile
mode, target, manifest = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3], encoding='utf-8'))
def digest(f):
    h = hashlib.sha256()
    for b in iter(lambda: f.read(1 << 20), b''):
        h.update(b)
    return h.hexdigest()
if mode == 'zip':
    z = zipfile.ZipFile(target)
    names = [i.filename for i in z.infolist()]
    def entry(n):
        with z.open(n) as f:
            return digest(f)
else:
    names = []
    for root, dirs, files in os.walk(target):
        names += [os.path.relpath(os.path.join(root, f), target) for f in files]
    def entry(n):
        with open(os.path.join(target, n), 'rb') as f:
            return digest(f)
problems = []
if len(names) != len(set(names)):
    problems.append('a name twice')
present = set(names)
wanted = set()
for group, sources in manifest:
    wanted.update(group)
    missing = [n for n in group if n not in present]
    if missing:
        problems.append('missing %r' % missing)
        continue
    def source(p):
        with open(p, 'rb') as f:
            return digest(f)
    if sorted(entry(n) for n in group) != sorted(source(p) for p in sources):
        problems.append('bytes differ in %r' % group)
extra = sorted(present - wanted)
if extra:
    problems.append('unexpected %r' % extra[:5])
print('\n'.join(problems) if problems else 'ok')
sys.exit(1 if problems else 0)
)";

// One archive entry (or a group of names that share their sources).
struct Want {
  std::vector<std::string> names;
  std::vector<fs::path> sources;
};

class ArchiveInterop : public ::testing::Test, public DriverRung {
 protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(call("cfg_set", {{"cfg", {{"temp_dir", (dir / "temp").string()}}}}).contains("ok"));
  }

  // Writes `content` at src/`rel` and returns the path.
  fs::path put(const std::string& rel, const std::string& content) {
    const fs::path p = dir / "src" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Packs the chosen folder onto a NAS folder of its own; the task's row.
  json pack(const fs::path& chosen, const std::string& fmt, int level, const fs::path& nas,
            const std::function<void(std::uint64_t id)>& while_running = {}) {
    fs::create_directories(nas);
    const json r = call("start_upload", {{"rq", {{"paths", {chosen.string()}},
                                                 {"dest", {{"t", "nas"}, {"path", nas.string()}}},
                                                 {"pack", {{"fmt", fmt}, {"level", level}}}}},
                                         {"kind", "zipup"}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return json{{"st", "not started"}};
    const std::uint64_t id = r["ok"];
    if (while_running) while_running(id);
    // The bound leaves room for 65,536 entries under the sanitizers on two
    // loaded cores.
    return wait_end(id, std::chrono::seconds(240));
  }

  // The task's row, or an empty one when it is not listed.
  json row_of(std::uint64_t id) {
    const json row = task(id);
    return row.is_object() ? row : json::object();
  }

  // Every reader on the archive: each must accept it, and the ones that
  // extract must give back exactly `want`.
  void sixty_five_thousand_five_hundred_thirty_six(const char* fmt);

  void check_readers(const fs::path& archive, const std::string& fmt, const std::vector<Want>& want,
                     std::size_t entries) {
    SCOPED_TRACE(archive.string());
    json manifest = json::array();
    for (const Want& w : want) {
      json sources = json::array();
      for (const fs::path& s : w.sources) sources.push_back(s.string());
      manifest.push_back(json::array({w.names, sources}));
    }
    const fs::path manifest_path = dir / "manifest.json";
    std::ofstream(manifest_path) << manifest.dump();
    const std::string a = quote(archive.string());

    const auto tested = pack_test::run("7zz t " + a);
    EXPECT_EQ(tested.code, 0) << tested.out.substr(0, 2000);
    const auto listed = pack_test::run("bsdtar -tf " + a + " | wc -l");
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(std::stoul(listed.out), entries) << listed.out;
    const fs::path out = dir / ("x-" + fmt);
    fs::remove_all(out);
    const auto extracted = pack_test::run("7zz x -y -o" + quote(out.string()) + " " + a + " >/dev/null");
    ASSERT_EQ(extracted.code, 0) << extracted.out.substr(0, 2000);
    const auto from_7zz = pack_test::run("python3 -c " + quote(kCompare) + " dir " + quote(out.string()) + " " +
                                         quote(manifest_path.string()));
    EXPECT_EQ(from_7zz.code, 0) << "7zz x: " << from_7zz.out;
    fs::remove_all(out);
    if (fmt == "7z") {
      const auto py7zr = pack_test::run("/usr/bin/python3 -c " +
                                        quote("import py7zr, sys\nz = py7zr.SevenZipFile(sys.argv[1])\n"
                                              "print(len(z.getnames()), z.testzip())") +
                                        " " + a);
      EXPECT_EQ(py7zr.out, fmt::format("{} None\n", entries)) << "py7zr: " << py7zr.out.substr(0, 2000);
    }
    if (fmt == "zip") {
      const auto unzipped = pack_test::run("unzip -tq " + a);
      EXPECT_EQ(unzipped.code, 0) << unzipped.out.substr(0, 2000);
      const auto from_python = pack_test::run("python3 -c " + quote(kCompare) + " zip " + a + " " +
                                              quote(manifest_path.string()));
      EXPECT_EQ(from_python.code, 0) << "zipfile: " << from_python.out;
    }
  }

  static std::string noise_of(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
  }

};

TEST_F(ArchiveInterop, HostileNamesExtractToExactlyTheFilesChosen) {
  std::vector<Want> want;
  auto one = [&](const std::string& rel, const std::string& entry, const std::string& content) {
    want.push_back({{entry}, {put(rel, content)}});
  };
  // "\" is no separator in a Linux name: "_" in both formats, and the name
  // it then shares with another file is numbered.
  one("t/a/b.txt", "t/a/b.txt", "a real folder a");
  want.push_back({{"t/a_b.txt", "t/a_b (2).txt"}, {put("t/a\\b.txt", "backslash"), put("t/a_b.txt", "underscore")}});
  one("t/colon:name.txt", "t/colon:name.txt", "colon");
  one("t/-leading-dash.txt", "t/-leading-dash.txt", "dash");
  one("t/trailing space ", "t/trailing space ", "trailing");
  one("t/ leading space", "t/ leading space", "leading");
  one("t/\xC3\xA9.txt", "t/\xC3\xA9.txt", "NFC");    // é as one code point
  one("t/e\xCC\x81.txt", "t/e\xCC\x81.txt", "NFD");  // e and a combining acute
  one("t/empty.txt", "t/empty.txt", "");
  one("t/sub/deeper/empty.bin", "t/sub/deeper/empty.bin", "");
  const std::string long_name = std::string(251, 'n') + ".txt";
  one("t/" + long_name, "t/" + long_name, "a name of 255 bytes");
  one("t/photo.jpg", "t/photo.jpg", noise_of(100000, 3));
  std::string text;
  while (text.size() < (3u << 20)) text += "Dòng văn bản lặp lại, nén tốt. ";
  one("t/big/notes.txt", "t/big/notes.txt", text);

  for (const char* fmt : {"zip", "7z"}) {
    for (int level : {0, 1}) {
      SCOPED_TRACE(fmt::format("{} level {}", fmt, level));
      const fs::path nas = dir / fmt::format("nas-{}-{}", fmt, level);
      const json row = pack(dir / "src/t", fmt, level, nas);
      ASSERT_EQ(row["st"], "done") << row.dump();
      EXPECT_NE(std::string(row["log"].dump()).find("Trùng tên"), std::string::npos) << row.dump();
      check_readers(nas / (std::string("t.") + fmt), fmt, want, 14);
    }
  }
}

// 65,536 one-byte files in 256 folders, packed and read back in one format (a
// test a format: each makes and extracts the tree, minutes on a busy machine).
void ArchiveInterop::sixty_five_thousand_five_hundred_thirty_six(const char* fmt) {
  std::vector<Want> want;
  for (int d = 0; d < 256; ++d) {
    for (int f = 0; f < 256; ++f) {
      const std::string rel = fmt::format("m/{:02x}/{:02x}.txt", d, f);
      want.push_back({{rel}, {put(rel, std::string(1, static_cast<char>('a' + (d + f) % 26)))}});
    }
  }
  const fs::path nas = dir / fmt::format("nas-{}", fmt);
  const json row = pack(dir / "src/m", fmt, 1, nas);
  ASSERT_EQ(row["st"], "done") << row.dump();
  check_readers(nas / (std::string("m.") + fmt), fmt, want, 65536);
}

TEST_F(ArchiveInterop, SixtyFiveThousandFiveHundredThirtySixEntriesInZip) {
  sixty_five_thousand_five_hundred_thirty_six("zip");
}

TEST_F(ArchiveInterop, SixtyFiveThousandFiveHundredThirtySixEntriesIn7z) {
  sixty_five_thousand_five_hundred_thirty_six("7z");
}

TEST_F(ArchiveInterop, ASourceThatShrinksOrGrowsWhilePackedFailsTheTaskAndNothingIsPublished) {
  // Slow to compress (random bytes of seven bits: the 7z writer cannot store
  // them unread), so that reading it takes long enough for the change to
  // land while it is read; should it land before, the size no longer matches
  // the listing, which fails alike.
  std::string noise = noise_of(48u << 20, 11);
  for (char& c : noise) c = static_cast<char>(c & 0x7F);
  for (const bool grow : {false, true}) {
    for (const char* fmt : {"zip", "7z"}) {
      SCOPED_TRACE(fmt::format("{} {}", fmt, grow ? "growing" : "shrinking"));
      const fs::path folder = dir / "src" / fmt::format("c-{}-{}", fmt, grow);
      fs::create_directories(folder);
      std::ofstream(folder / "a.txt") << "before";
      const fs::path changing = folder / "changing.bin";
      std::ofstream(changing, std::ios::binary) << noise;
      const fs::path nas = dir / fmt::format("nas-{}-{}", fmt, grow);
      // ZIP at level 9, whose Deflate is slow on such data, as LZMA2 is at 1.
      const json row = pack(folder, fmt, std::string(fmt) == "zip" ? 9 : 1, nas, [&](std::uint64_t id) {
        // Once the listing is done (the pack step has begun), change the
        // file a little at a time until the task ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < until &&
               std::string(row_of(id).value("stage", "")).find("Đang nén") == std::string::npos &&
               row_of(id).value("st", "") == "running") {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int fd = ::open(changing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int step = 0; step < 40; ++step) {
          const std::string st = row_of(id).value("st", "");
          if (st != "running" && st != "queued") break;
          if (grow) {
            ASSERT_EQ(::write(fd, noise.data(), 1 << 20), 1 << 20);
          } else {
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(noise.size() - (step + 1) * (1u << 20))), 0);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
      });
      EXPECT_EQ(row["st"], "failed") << row.dump();
      EXPECT_EQ(row["result"], "Tệp " + changing.string() + " thay đổi trong lúc nén") << row.dump();
      EXPECT_TRUE(fs::is_empty(nas)) << nas;
    }
  }
}

// Reads and writes more than 4 GiB (a sparse source, stored): only with
// BRIMVALE_SLOW_TESTS=1.
TEST_F(ArchiveInterop, ASparseSourcePastFourGibibytesStored) {
  if (std::getenv("BRIMVALE_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set BRIMVALE_SLOW_TESTS=1";
  const fs::path huge = put("h/huge.bin", "");
  fs::resize_file(huge, (4ull << 30) + (1u << 20) + 7);
  const std::vector<Want> want = {{{"h/huge.bin"}, {huge}}, {{"h/small.txt"}, {put("h/small.txt", "small")}}};
  for (const char* fmt : {"zip", "7z"}) {
    SCOPED_TRACE(fmt);
    const fs::path nas = dir / fmt::format("nas-{}", fmt);
    const json row = pack(dir / "src/h", fmt, 0, nas);
    ASSERT_EQ(row["st"], "done") << row.dump();
    check_readers(nas / (std::string("h.") + fmt), fmt, want, 2);
    fs::remove_all(nas);
  }
}

}  // namespace
}  // namespace brimvale::test
