// The upload's pack step: the archive's base name, raw mode (only what is
// larger than one part is copied and cut; same-named files kept apart), the
// archive cut at its boundary, the format rules, RAR through the stand-in
// archiver, a cancel inside a writer; and the upload job around it (its
// temporary folder gone on every way out).
#include "core/jobs/upload_pack.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "core/jobs/upload_job.hpp"
#include "core/lib/names.hpp"
#include "core/pack/find_rar.hpp"
#include "core/task/job_context.hpp"
#include "core/task/runner.hpp"
#include "tests/core/pack/pack_fixture.hpp"
#include "tests/support/sizes.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using pack_test::PackTest;
using pack_test::kFakeRar;
using pack_test::split_nul;
using pack_test::quote;
using pack_test::run;

using test::kMiB;

// Adds hours and minutes to sys_days, so the fields are read as UTC. BaseNameTable pins the zone
// to UTC so that the stamp in its expected names matches these fields.
Clock::WallTime wall(int y, unsigned mo, unsigned d, int h, int mi) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi);
}

// Level 0 throughout. A split_mb of 0 means no cut, as WithoutAPartSizeNothingIsCutOrCopied shows.
// An empty name leaves the base name to be taken from the chosen paths.
Pack pack_of(std::string fmt, std::uint64_t split_mb = 0, bool raw = false, std::string name = "") {
  return Pack{.fmt = std::move(fmt), .level = 0, .split_mb = split_mb, .name = std::move(name), .raw = raw};
}

// Without a name, one path gives its last component minus the final extension: a dotfile stays
// whole, a trailing dot is dropped, and ':' and '?' become '_'. The root and the raw-byte name
// fall back to the fixed name. Several paths, or none, add the minute stamp. A given name wins
// even over several paths. It is trimmed of ASCII and ideographic spaces and has '/' and ':' made
// '_'. A name of only dots gives "tep", while a blank one falls back to the path rule.
TEST(PackNames, BaseNameTable) {
  pack_test::ScopedTz tz("UTC");
  const Clock::WallTime now = wall(2026, 3, 5, 7, 9);
  const struct {
    std::string name;
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {"", {"/home/lan/Report.final.docx"}, "Report.final"},
      {"", {"/home/lan/Ảnh/"}, "Ảnh"},
      {"", {"/home/lan/.bashrc"}, ".bashrc"},
      {"", {"/home/lan/ends-in-dot."}, "ends-in-dot"},
      {"", {"/home/lan/a:b?.txt"}, "a_b_"},
      {"", {"/"}, "Brimvale"},
      {"", {"/home/lan/\xff\xfe.txt"}, "Brimvale"},
      {"", {"/a/x.txt", "/b/y.txt"}, "Brimvale-20260305-0709"},
      {"", {}, "Brimvale-20260305-0709"},
      {" \u3000Ảnh: Tết\t ", {"/a/x.txt"}, "Ảnh_ Tết"},
      {"...", {"/a/x.txt"}, "tep"},
      {" \t", {"/a/x.txt"}, "x"},
      {"a/b", {"/a/x.txt", "/b"}, "a_b"},
  };
  // Only the name varies; zip is a placeholder format that the base name does not depend on here.
  for (const auto& c : cases) {
    Pack p = pack_of("zip");
    p.name = c.name;
    EXPECT_EQ(pack_base_name(p, c.paths, now), c.want) << "name '" << c.name << "'";
  }
}

// The part size is MiB shifted left by 20, e.g. 10 gives 10485760. max>>20 is the largest count
// whose bytes still fit in 64 bits. One more would wrap, so it yields 0, which the step treats as
// "no cut".
TEST(PackNames, PartSizeNeverWraps) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, kMiB}, {10, 10 * kMiB}, {max >> 20, (max >> 20) << 20}, {(max >> 20) + 1, 0}, {max, 0},
  };
  for (const auto& [mb, bytes] : cases) EXPECT_EQ(pack_part_size(mb), bytes) << mb;
}

class PackStep : public PackTest {
 protected:
  void SetUp() override {
    PackTest::SetUp();
    clock_.set_auto_advance(true);
    clock_.set_wall(wall(2026, 3, 5, 7, 9) + std::chrono::seconds(30));
    // run_pack_job is handed this folder as its output place, so it must exist before any pack
    // call.
    fs::create_directories(tmp());
    ::unsetenv("FAKE_RAR_MODE");
    ::setenv("FAKE_RAR_LOG", path("argv").c_str(), 1);
  }
  // The environment is process-wide, so every variable a test may set is cleared, or it would leak
  // into the next test.
  void TearDown() override {
    ::unsetenv("FAKE_RAR_LOG");
    ::unsetenv("FAKE_RAR_MODE");
    ::unsetenv("FAKE_RAR_PID");
    PackTest::TearDown();
  }
  fs::path tmp() const { return dir_ / "tmp"; }
  // A fresh task per call, so counters, stage and log start empty for each case.
  std::shared_ptr<Task> task() { return new_task(jobs_, "zipup", "t", "NAS", 4, false); }
  std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
  }
  // Without explicit paths, the items' own paths stand in as the chosen paths that the base name
  // is taken from.
  Result<std::vector<LocalFile>> pack(const std::shared_ptr<Task>& t, const std::vector<LocalFile>& items,
                                      const Pack& p, std::vector<std::string> paths = {}) {
    if (paths.empty()) {
      for (const LocalFile& f : items) paths.push_back(f.path.string());
    }
    return run_pack_job(t, cfg_, items, paths, p, tmp());
  }
  // Output files as "rel size" lines.
  static std::vector<std::string> shown(const std::vector<LocalFile>& out) {
    std::vector<std::string> lines;
    for (const LocalFile& f : out) lines.push_back(fmt::format("{} {}", f.rel, f.size));
    return lines;
  }
  // Sorted so that comparisons do not depend on directory iteration order.
  std::vector<std::string> tmp_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Substring match, so a test can count lines by a prefix or a fragment.
  static std::size_t log_lines(const Task& t, std::string_view part) {
    std::size_t n = 0;
    for (const std::string& l : task_log(t)) n += l.find(part) != std::string::npos;
    return n;
  }
  // Concatenates in the order given, so cut pieces can be compared against the original bytes.
  std::string cat(const std::vector<LocalFile>& parts) const {
    std::string all;
    for (const LocalFile& f : parts) all += read_all(f.path.string());
    return all;
  }
  // Content plus nanosecond mtime, used to prove that raw mode reads the sources without writing
  // or touching them.
  struct Stamp {
    std::string content;
    struct timespec mtime;
  };
  static Stamp stamp(const LocalFile& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.path.c_str(), &st), 0);
    return Stamp{read_all(f.path.string()), st.st_mtim};
  }
  static void expect_unchanged(const LocalFile& f, const Stamp& before) {
    const Stamp after = stamp(f);
    // Compared as a bool so a mismatch does not make gtest print megabytes of both strings.
    EXPECT_EQ(after.content == before.content, true) << f.path;
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << f.path;
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << f.path;
  }

  // Declared before jobs_, because jobs_ is built from clock_ and members initialise in
  // declaration order.
  FakeClock clock_;
  TaskList jobs_{1, clock_};
  Settings cfg_;
};

// The part size is 1 MiB. deep (kMiB+1) is copied and cut into .001/.002 of 1048576 and 1 bytes.
// exact equals one part and small is 5 bytes of UTF-8, so both are sent from their sources uncut.
// The total is (kMiB+1) + kMiB + 5 = 2*kMiB+6. done stays 0 because cutting does not advance the
// bar, and no "packed" log line appears since nothing was archived.
TEST_F(PackStep, RawModeCopiesAndCutsOnlyWhatIsLargerThanOnePart) {
  const std::string big = random_of(kMiB + 1);
  const LocalFile deep = make("A/B/c.txt", big);
  const LocalFile exact = make("exact.bin", random_of(kMiB, 3));
  const LocalFile small = make("small.txt", "nhỏ");
  const std::vector<LocalFile> items = {deep, exact, small};
  std::vector<Stamp> before;
  for (const LocalFile& f : items) before.push_back(stamp(f));
  auto t = task();

  auto out = pack(t, items, pack_of("zip", 1, true));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(shown(*out), (std::vector<std::string>{"c.txt.001 1048576", "c.txt.002 1", "exact.bin 1048576",
                                                   "small.txt 5"}));
  EXPECT_EQ((*out)[0].path, tmp() / "c.txt.001");
  EXPECT_EQ((*out)[2].path, exact.path);  // sent from where it lies
  EXPECT_EQ((*out)[3].path, small.path);
  // Every output, including those sent in place, carries the clock's current second as its mtime.
  for (const LocalFile& f : *out) EXPECT_EQ(f.mtime, now_seconds());
  EXPECT_TRUE(cat({(*out)[0], (*out)[1]}) == big);
  EXPECT_EQ(tmp_names(), (std::vector<std::string>{"c.txt.001", "c.txt.002"}));  // the copy went
  for (std::size_t i = 0; i < items.size(); ++i) expect_unchanged(items[i], before[i]);
  EXPECT_EQ(task_stage(*t), "Đang chia nhỏ 3 tệp (mỗi phần 1.0 MB)…");
  EXPECT_EQ(log_lines(*t, "Đã nén"), 0u);
  EXPECT_EQ(t->total.load(), 2 * kMiB + 6);
  EXPECT_EQ(t->done.load(), 0u);
}

// The names differ only by folder or letter case, so the second and third get " (2)" and " (3)"
// before the extension, keeping their own case. The piece suffix goes after that. Each rename is
// logged once.
TEST_F(PackStep, RawModeKeepsLargeFilesOfOneCleanedNameApart) {
  const std::string a(kMiB + 10, 'a'), b(kMiB + 20, 'b'), c(kMiB + 30, 'c');
  const std::vector<LocalFile> items = {make("A/x.bin", a), make("B/x.bin", b), make("C/X.BIN", c)};
  auto t = task();
  auto out = pack(t, items, pack_of("zip", 1, true));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(shown(*out), (std::vector<std::string>{"x.bin.001 1048576", "x.bin.002 10", "x (2).bin.001 1048576",
                                                   "x (2).bin.002 20", "X (3).BIN.001 1048576", "X (3).BIN.002 30"}));
  EXPECT_TRUE(cat({(*out)[0], (*out)[1]}) == a);
  EXPECT_TRUE(cat({(*out)[2], (*out)[3]}) == b);
  EXPECT_TRUE(cat({(*out)[4], (*out)[5]}) == c);
  EXPECT_EQ(log_lines(*t, "Trùng tên x.bin: lưu thành x (2).bin"), 1u);
  EXPECT_EQ(log_lines(*t, "Trùng tên X.BIN: lưu thành X (3).BIN"), 1u);
}

// 1<<44 MiB is 2^64 bytes, so pack_part_size returns 0. Both values therefore behave as "no cut":
// raw mode returns the sources as they are and shows "0 B" per part, and archive mode makes a
// single archive named from the chosen "src". The archive is removed each round so that the next
// round's empty-tmp check holds.
TEST_F(PackStep, WithoutAPartSizeNothingIsCutOrCopied) {
  const std::vector<LocalFile> items = {make("d/a.bin", random_of(3 * kMiB)), make("b.txt", "b")};
  // 0, and a size in MiB too large to count in bytes.
  for (const std::uint64_t split_mb : {std::uint64_t{0}, std::uint64_t{1} << 44}) {
    auto t = task();
    auto raw = pack(t, items, pack_of("zip", split_mb, true));
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ(shown(*raw), (std::vector<std::string>{"a.bin 3145728", "b.txt 1"}));
    EXPECT_EQ(task_stage(*t), "Đang chia nhỏ 2 tệp (mỗi phần 0 B)…");
    EXPECT_TRUE(tmp_names().empty());

    auto packed = pack(t, items, pack_of("zip", split_mb), {(dir_ / "src").string()});
    ASSERT_TRUE(packed) << packed.error().text();
    ASSERT_EQ(packed->size(), 1u);
    EXPECT_EQ((*packed)[0].rel, "src.zip");
    fs::remove((*packed)[0].path);
  }
}

// With extra 0 the archive is exactly kMiB and is kept whole as a.zip, logged as 1 part. With
// extra 1 it is kMiB+1 and is cut into 1048576 and 1 bytes. The stage then switches to cutting and
// the bar's total is reset to the archive size.
TEST_F(PackStep, AnArchiveIsCutOnlyWhenLargerThanOnePart) {
  // A stored ZIP of one entry is its content plus a fixed overhead: measure it
  // once, then make the archive exactly one part long, and one byte longer.
  auto t = task();
  const LocalFile probe = make("a.bin", "x");
  auto one = pack(t, {probe}, pack_of("zip"));
  ASSERT_TRUE(one) << one.error().text();
  // The probe's content is 1 byte, so whatever else the archive holds is the overhead.
  const std::uint64_t overhead = (*one)[0].size - 1;
  fs::remove((*one)[0].path);

  for (const std::uint64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    auto t2 = task();
    const LocalFile f = make("a.bin", random_of(kMiB - overhead + extra));
    auto out = pack(t2, {f}, pack_of("zip", 1));
    ASSERT_TRUE(out) << out.error().text();
    const std::string input = human_size(f.size);
    if (extra == 0) {
      EXPECT_EQ(shown(*out), std::vector<std::string>{"a.zip 1048576"});
      EXPECT_EQ(task_stage(*t2), "Đang nén 1 tệp (" + input + ") thành .zip…");
      EXPECT_EQ(log_lines(*t2, "Đã nén: " + input + " → 1.0 MB (1 phần)"), 1u);
      // Removed so that the extra==1 round finds only its own pieces in tmp.
      fs::remove((*out)[0].path);
      continue;
    }
    EXPECT_EQ(shown(*out), (std::vector<std::string>{"a.zip.001 1048576", "a.zip.002 1"}));
    EXPECT_EQ(task_stage(*t2), "Đang chia nhỏ (1.0 MB · mỗi phần 1.0 MB)…");
    EXPECT_EQ(log_lines(*t2, "Đã nén: " + input + " → 1.0 MB (2 phần)"), 1u);
    EXPECT_EQ(t2->total.load(), kMiB + 1);  // the bar restarts against the archive
    EXPECT_EQ(t2->done.load(), 0u);
    EXPECT_EQ(tmp_names(), (std::vector<std::string>{"a.zip.001", "a.zip.002"}));
    // Joining the pieces in order must give back a readable archive, which shows the cut is a
    // plain byte split.
    std::ofstream(path("joined.zip"), std::ios::binary) << cat(*out);
    const auto listed = run("bsdtar -tf " + quote(path("joined.zip")));
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(listed.out, "a.bin\n");
  }
}

// "ZIP", "zip" and "tar" all produce a .zip archive, while the stage echoes the format as given.
// "7z" produces .7z. The two entry names differ only in case. "một" is 5 bytes and "hai" 3, hence
// "8 B".
TEST_F(PackStep, FormatsAndEntryNames) {
  const LocalFile a = make("d1/a.txt", "một", 1700000000, "d/a.txt");
  const LocalFile b = make("d2/a.txt", "hai", 1700000000, "d/A.txt");
  const struct {
    std::string fmt;
    std::string archive;
    std::string stage;
  } cases[] = {
      {"ZIP", "Gói.zip", "Đang nén 2 tệp (8 B) thành .ZIP…"},
      {"zip", "Gói.zip", "Đang nén 2 tệp (8 B) thành .zip…"},
      {"tar", "Gói.zip", "Đang nén 2 tệp (8 B) thành .tar…"},
      {"7z", "Gói.7z", "Đang nén 2 tệp (8 B) thành .7z…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    auto t = task();
    auto out = pack(t, {a, b}, pack_of(c.fmt, 0, false, "Gói"));
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].rel, c.archive);
    EXPECT_EQ(task_stage(*t), c.stage);
    // Two entries that would meet on a case-blind disk are kept apart.
    EXPECT_EQ(log_lines(*t, "Trùng tên d/A.txt: lưu thành d/A (2).txt"), 1u);
    const auto listed = run("bsdtar -tf " + quote((*out)[0].path.string()) + " | LC_ALL=C sort");
    EXPECT_EQ(listed.out, "d/A (2).txt\nd/a.txt\n");
    // The archive is also checked for integrity with 7-Zip, not only listed, for each format.
    const auto tested = run(pack_test::seven_zip() + " t " + quote((*out)[0].path.string()));
    EXPECT_EQ(tested.code, 0) << tested.out;
    fs::remove((*out)[0].path);
  }
}

TEST_F(PackStep, EntryNamesAreUniqueInTheFormTheArchiveGivesThem) {
  // A backslash is a separator to the readers: both formats make it "_", and
  // a name that meets another only in that form is numbered.
  const LocalFile slash = make("d/a/b.txt", "thư mục", 1700000000, "d/a/b.txt");
  // The third argument is the same mtime for all three, so only names and contents differ.
  const LocalFile back = make("d/a\\b.txt", "gạch ngược", 1700000000, "d/a\\b.txt");
  const LocalFile under = make("d/a_b.txt", "gạch dưới", 1700000000, "d/a_b.txt");
  // The 1 MiB part size is far above these few bytes, so the archive stays whole and (*out)[0] is
  // all of it.
  for (const char* fmt : {"zip", "7z"}) {
    SCOPED_TRACE(fmt);
    auto t = task();
    auto out = pack(t, {slash, back, under}, pack_of(fmt, 1, false, "Gói"));
    ASSERT_TRUE(out) << out.error().text();
    const std::string archive = (*out)[0].path.string();
    EXPECT_EQ(log_lines(*t, "Trùng tên d/a_b.txt: lưu thành d/a_b (2).txt"), 1u);
    EXPECT_EQ(run("bsdtar -tf " + quote(archive) + " | LC_ALL=C sort").out, "d/a/b.txt\nd/a_b (2).txt\nd/a_b.txt\n");
    // Every file comes back out, each with its own bytes.
    const fs::path x = dir_ / (std::string("x-") + fmt);
    // Extraction shows which source got which name: the backslash file takes d/a_b.txt, and the
    // real underscore file is the one numbered.
    const auto extracted = run(pack_test::seven_zip() + " x -y -o" + quote(x.string()) + " " + quote(archive));
    ASSERT_EQ(extracted.code, 0) << extracted.out;
    EXPECT_EQ(read_all((x / "d/a/b.txt").string()), "thư mục");
    EXPECT_EQ(read_all((x / "d/a_b.txt").string()), "gạch ngược");
    EXPECT_EQ(read_all((x / "d/a_b (2).txt").string()), "gạch dưới");
    fs::remove(archive);
  }
}

TEST_F(PackStep, RarIsGivenTheChosenPathsAndMakesItsOwnVolumes) {
  cfg_.rar_path = kFakeRar;
  const LocalFile a = make("Ảnh/a.jpg", random_of(3 * kMiB));
  const std::string chosen = (dir_ / "src/Ảnh").string();
  const struct {
    std::uint64_t split_mb;
    const char* mode;
    std::vector<std::string> outputs;
    std::string volume_switch;  // empty: none
    std::size_t warnings;
  } cases[] = {
      {100, "ok", {"Ảnh.part1.rar", "Ảnh.part2.rar"}, "-v100m", 0},
      {0, "exit:1", {"Ảnh.rar"}, "", 1},
      {std::uint64_t{1} << 44, "ok", {"Ảnh.rar"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.split_mb);
    ::setenv("FAKE_RAR_MODE", c.mode, 1);
    auto t = task();
    auto out = pack(t, {a}, pack_of("rar", c.split_mb), {chosen});
    ASSERT_TRUE(out) << out.error().text();
    std::vector<std::string> rels;
    for (const LocalFile& f : *out) rels.push_back(f.rel);
    EXPECT_EQ(rels, c.outputs);
    // The fake writes its argv NUL-separated, so arguments with spaces or non-ASCII survive
    // intact.
    const std::vector<std::string> argv = split_nul(read_all(path("argv")));
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv.back(), chosen);
    std::vector<std::string> volume_switches;
    std::copy_if(argv.begin(), argv.end(), std::back_inserter(volume_switches),
                 [](const std::string& s) { return s.starts_with("-v"); });
    EXPECT_EQ(volume_switches, c.volume_switch.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.volume_switch});
    EXPECT_EQ(task_stage(*t), "Đang nén 1 tệp (3.0 MB) thành .rar…");  // never a cut of its own
    EXPECT_EQ(log_lines(*t, "RAR xong nhưng có cảnh báo (mã 1)"), c.warnings);
    EXPECT_EQ(log_lines(*t, fmt::format("({} phần)", c.outputs.size())), 1u);
    EXPECT_EQ(t->done.load(), 0u);
    // The outputs are removed so the next case's volumes are not mixed with these.
    for (const LocalFile& f : *out) fs::remove(f.path);
  }
}

// With an empty configured path the lookup has nothing to use unless a rar is installed, so the
// test skips on such machines. The failure comes after the stage is set, and no output is left in
// tmp.
TEST_F(PackStep, RarMissingFailsAfterTheStageAndWritesNothing) {
  if (find_rar("")) GTEST_SKIP() << "a console rar is installed on this machine";
  auto t = task();
  auto out = pack(t, {make("a.txt", "a")}, pack_of("rar"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(),
            "Máy chưa cài WinRAR / rar. Cài WinRAR (Windows) hoặc rar (macOS: brew install rar), hoặc chọn ZIP / 7z.");
  EXPECT_EQ(task_stage(*t), "Đang nén 1 tệp (1 B) thành .rar…");
  EXPECT_TRUE(tmp_names().empty());
}

// The source is a FIFO declared as kMiB, though only 4106 bytes ever arrive. After the first 4096
// bytes are counted in done, the cancel is set. The extra 10 bytes wake the blocked read so the
// writer can see the cancel and fail.
TEST_F(PackStep, ACancelInsideTheWriterEndsTheStep) {
  // The writer blocks on a pipe between two reads until the test feeds it.
  pack_test::PipeFeeder feed(path("src-pipe"));
  const LocalFile piped{path("src-pipe"), "p.bin", kMiB, 0};
  auto t = task();
  Result<std::vector<LocalFile>> out;
  std::thread writer([&] { out = pack(t, {piped}, pack_of("zip", 1)); });
  feed.send(4096);
  ASSERT_TRUE(test::wait_for([&] { return t->done.load() == 4096; }));
  cancel_task(*t);
  // Without this send, the writer would stay blocked in read and join would hang.
  feed.send(10);
  writer.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(log_lines(*t, "Đã nén"), 0u);
  // Not checked for equality, since the 10 extra bytes may be read before the cancel is noticed.
  EXPECT_GE(t->done.load(), 4096u);  // left as it was, not reset
}

// The job around the step: NAS destination, temporary root below the test.
class PackJob : public PackStep {
 protected:
  void SetUp() override {
    PackStep::SetUp();
    fs::create_directories(nas());
    cfg_.temp_dir = (dir_ / "temp").string();
  }
  fs::path nas() const { return dir_ / "nas"; }
  fs::path temp_root() const { return dir_ / "temp/brimvale"; }
  // The job as a command starts it: under a permit, on a thread of its own.
  std::shared_ptr<Task> start(const Pack& p, const std::vector<std::string>& paths) {
    // The second member is null here; these jobs go only to the NAS folder.
    auto ctx = std::make_shared<JobContext>(JobContext{cfg_, nullptr});
    UpReq rq{.paths = paths, .dest = DestNas{nas().string()}, .pack = p, .share = "writer"};
    return start_task(jobs_, std::move(ctx), ThreadChoice{.threads = 4},
                      {.kind = "zipup", .title = "t", .dest = "NAS", .body = upload_job_body(rq)});
  }
  // Waits until every task started has its final state.
  void finish() {
    // Waits on each task in turn; a timeout reports that task's stage.
    for (const auto& t : jobs_.tasks()) {
      EXPECT_TRUE(test::wait_for([&] { return task_state_final(task_state(*t)); })) << task_stage(*t);
    }
  }
  // A root that was never made counts as empty.
  bool temp_root_empty() const { return !fs::exists(temp_root()) || fs::is_empty(temp_root()); }
  void TearDown() override {
    // Cancelling first means a test that failed an assertion midway does not leave a job thread
    // blocked past the fixture.
    for (const auto& t : jobs_.tasks()) cancel_task(*t);  // a test that stopped early
    finish();
    PackStep::TearDown();
  }
};

// 2 MiB+5 bytes plus "b" stored at level 0 make an archive just over 2 MiB, so it is cut into
// three 1 MiB parts. The result counts the three parts sent. The entries are rooted at the chosen
// folder's name.
TEST_F(PackJob, PacksCutsSendsAndRemovesItsFolder) {
  const std::string content = random_of(2 * kMiB + 5);
  make("Gốc/a.bin", content);
  make("Gốc/b.txt", "b");
  auto t = start(pack_of("zip", 1), {(dir_ / "src/Gốc").string()});
  finish();
  ASSERT_EQ(task_state(*t), TaskState::done) << task_result(*t);
  EXPECT_EQ(task_result(*t), "Xong: 3 tệp (2.0 MB)");  // NAS: no sharing
  std::string joined;
  for (const char* part : {"Gốc.zip.001", "Gốc.zip.002", "Gốc.zip.003"}) joined += read_all((nas() / part).string());
  std::ofstream(path("joined.zip"), std::ios::binary) << joined;
  const auto listed = run("bsdtar -tf " + quote(path("joined.zip")) + " | LC_ALL=C sort");
  EXPECT_EQ(listed.out, "Gốc/a.bin\nGốc/b.txt\n");
  EXPECT_TRUE(temp_root_empty());
}

TEST_F(PackJob, ACancelInsideTheArchiverEndsCancelledWithTheFolderGone) {
  cfg_.rar_path = kFakeRar;
  ::setenv("FAKE_RAR_MODE", "hang", 1);
  ::setenv("FAKE_RAR_PID", path("pid").c_str(), 1);
  make("a.txt", "a");
  auto t = start(pack_of("rar"), {(dir_ / "src/a.txt").string()});
  // The fake writes its pid only once running, so this proves the job is inside the archiver
  // before the cancel.
  ASSERT_TRUE(test::wait_for([&] { return !read_all(path("pid")).empty(); }));
  EXPECT_FALSE(temp_root_empty());  // the archiver's first volume is there
  cancel_task(*t);
  finish();
  EXPECT_EQ(task_state(*t), TaskState::cancelled);
  EXPECT_EQ(task_stage(*t), "Đã huỷ");
  EXPECT_TRUE(temp_root_empty());
  EXPECT_TRUE(fs::is_empty(nas()));
}

// rar_path names a text file, so starting it fails and the task fails with that path in its
// message. Then temp_dir names the same file: no folder can be made under a file, so the task
// fails before any packing stage is logged.
TEST_F(PackJob, AFailedPackFailsTheTaskWithTheFolderGone) {
  make("a.txt", "a");
  const std::string not_a_program = (dir_ / "src/a.txt").string();  // a file, but not one that runs
  cfg_.rar_path = not_a_program;
  auto t = start(pack_of("rar"), {not_a_program});
  finish();
  EXPECT_EQ(task_state(*t), TaskState::failed);
  EXPECT_TRUE(task_result(*t).starts_with("Không chạy được rar (" + not_a_program + "): ")) << task_result(*t);
  EXPECT_TRUE(temp_root_empty());

  // A temporary root that cannot be made fails before any packing.
  cfg_.temp_dir = not_a_program;
  t = start(pack_of("zip"), {not_a_program});
  finish();
  EXPECT_EQ(task_state(*t), TaskState::failed);
  EXPECT_TRUE(task_result(*t).starts_with("Không tạo được thư mục tạm ")) << task_result(*t);
  EXPECT_EQ(log_lines(*t, "Đang nén"), 0u);
}

}  // namespace
}  // namespace brimvale
