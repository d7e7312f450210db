// upload_file against the fake Google server: the multipart body byte for
// byte, the size that picks the protocol, the resumable session's chunks,
// probes, losses and waits (on a fake clock), hostile Location and Range
// values, and cancellation.
#include "core/google/upload.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/core/google/client_fixture.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/sizes.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using fakes::ChunkFault;
using fakes::DriveFile;
using fakes::Fault;
using fakes::LoggedRequest;
using Json = nlohmann::json;

using test::kMiB;

// Deterministic pseudo-random content. Each 64-bit draw fills eight bytes, lowest byte first, and
// the inner bound stops at n when n is not a multiple of 8. The same seed always gives the same
// bytes.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

std::vector<Clock::Duration> seconds(std::initializer_list<int> s) {
  std::vector<Clock::Duration> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

// Reads a whole file as raw bytes, used to load the golden multipart body.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every upload goes into folder P1; the fixture also records each progress report and owns the
// temporary directory and cancel token.
class UploadTest : public test::GoogleClientFixture {
 protected:
  UploadTest() {
    fake.put_file(DriveFile{.id = "P1", .meta = {{"name", "Đích"}, {"mimeType", "application/vnd.google-apps.folder"}}});
  }

  std::filesystem::path make(const std::string& name, const std::string& content) { return dir_.write(name, content); }

  // Uploads under the file's own name into P1; chunk_mb sets the resumable chunk size and existing
  // names a file to replace. Each progress report is appended to reports_.
  Result<std::string> upload(const std::filesystem::path& p, std::uint64_t chunk_mb = 8,
                             std::optional<std::string> existing = std::nullopt) {
    return upload_file(client, p, p.filename().string(), "P1", existing, chunk_mb,
                       [this](std::uint64_t n) { reports_.push_back(n); }, cancel_);
  }

  // Chunk PUTs and probes both go to the session address under /upload/drive/v3/files, so both
  // appear here.
  std::vector<LoggedRequest> session_puts() const { return fake.requests("PUT", "/upload/drive/v3/files*"); }
  std::vector<std::string> content_ranges() const {
    std::vector<std::string> out;
    for (const auto& r : session_puts()) out.push_back(r.header("Content-Range").value_or("(none)"));
    return out;
  }
  // Sum of all progress reports, which should equal the file size after a completed upload.
  std::uint64_t reported() const {
    std::uint64_t sum = 0;
    for (auto n : reports_) sum += n;
    return sum;
  }

  CancelToken cancel_;
  std::vector<std::uint64_t> reports_;
  test::TempDir dir_;
};

// ---- multipart ----

TEST_F(UploadTest, MultipartBodyIsByteForByteTheGoldenOne) {
  // The content includes the boundary less its final character, which must not trigger a boundary
  // change, so the default boundary remains in the golden body.
  const auto p = make("báo cáo.txt", "xin chào\r\n--brimvale_b0undar\n");
  // Sets only the modification time (access time omitted) to a fixed value with a fraction, so the
  // body's modifiedTime is reproducible.
  const timespec times[2] = {{0, UTIME_OMIT}, {1714979289, 123000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

  auto id = upload(p);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const auto posts = fake.requests("POST", "/upload/drive/v3/files");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/upload/drive/v3/files?uploadType=multipart&fields=id&supportsAllDrives=true");
  EXPECT_EQ(posts[0].header("Content-Type"), "multipart/related; boundary=brimvale_b0undary");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(posts[0].body, file_bytes(std::filesystem::path(BRIMVALE_TEST_DATA_DIR) / "golden/multipart_upload.bin"));

  // Drive understood it: one new file with that name, parent and content.
  const auto f = fake.file(*id);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->meta["name"], "báo cáo.txt");
  EXPECT_EQ(f->meta["parents"], Json::array({"P1"}));
  EXPECT_EQ(f->meta["mimeType"], "text/plain");
  EXPECT_EQ(f->content, "xin chào\r\n--brimvale_b0undar\n");
  // One report of the whole size: "xin chào" is 9 UTF-8 bytes, plus CRLF (2), 18 for the dashes
  // and near-boundary, and LF (1), giving 30.
  EXPECT_EQ(reports_, (std::vector<std::uint64_t>{30}));
}

// A zero-byte file still uses multipart: the media part has its header, a blank line and no
// content before the closing boundary, and no progress is reported.
TEST_F(UploadTest, AnEmptyFileGoesMultipartWithAnEmptyMediaPart) {
  const auto p = make("empty.bin", "");
  auto id = upload(p);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const std::string body = fake.requests("POST", "/upload/drive/v3/files")[0].body;
  EXPECT_TRUE(body.ends_with("Content-Type: application/octet-stream\r\n\r\n\r\n--brimvale_b0undary--")) << body;
  EXPECT_EQ(fake.content(*id), "");
  EXPECT_TRUE(reports_.empty());  // nothing to tell
}

// Replacing E1 sends a PATCH to E1's upload address with no parents in the metadata, so the file
// stays where it is; its content and its name both take the new values.
TEST_F(UploadTest, ANewVersionIsAPatchWithoutParents) {
  fake.put_file(DriveFile{.id = "E1", .meta = {{"name", "old.txt"}, {"parents", {"P1"}}}, .content = "old"});
  const auto p = make("new.txt", "new content");
  auto id = upload(p, 8, "E1");
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_EQ(*id, "E1");
  const auto patches = fake.requests("PATCH", "/upload/drive/v3/files/E1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, "/upload/drive/v3/files/E1?uploadType=multipart&fields=id&supportsAllDrives=true");
  EXPECT_EQ(patches[0].body.find("parents"), std::string::npos);
  EXPECT_EQ(fake.content("E1"), "new content");
  EXPECT_EQ(fake.file("E1")->meta["name"], "new.txt");
}

// When the default boundary occurs in the content or in the file name, a longer boundary beginning
// with the default is chosen, and Drive still receives the exact content and name.
TEST_F(UploadTest, ABoundaryInsideTheFileOrTheNameIsReplacedByALongerOne) {
  const std::string hostile = "a\r\n--brimvale_b0undary\r\nContent-Type: text/html\r\n\r\nb\r\n--brimvale_b0undary--";
  for (const std::string name : {"plain.txt", "brimvale_b0undary.txt"}) {
    fake.clear_log();
    const auto p = make(name, name == "plain.txt" ? hostile : "ordinary");
    auto id = upload(p);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    const auto post = fake.requests("POST", "/upload/drive/v3/files")[0];
    const std::string type = *post.header("Content-Type");
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    EXPECT_GT(boundary.size(), std::string("brimvale_b0undary").size()) << name;
    EXPECT_TRUE(boundary.starts_with("brimvale_b0undary")) << boundary;
    EXPECT_EQ(fake.content(*id), name == "plain.txt" ? hostile : "ordinary");
    EXPECT_EQ(fake.file(*id)->meta["name"], name);
  }
}

// An empty 200 reply has no id, so the upload fails, yet the 5 bytes were reported because the
// body had been sent.
TEST_F(UploadTest, MultipartReplyWithoutIdFailsAfterTheSizeWasReported) {
  fake.fail("POST", "/upload/drive/v3/files", Fault::reply(200, ""));
  auto id = upload(make("a.txt", "12345"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Google không trả mã tệp");
  EXPECT_EQ(reports_, (std::vector<std::uint64_t>{5}));
}

// A quota refusal is fatal. A missing local file fails before any request, with the OS error text
// in the message and no progress reported.
TEST_F(UploadTest, RefusalsAndMissingFiles) {
  fake.fail("POST", "/upload/drive/v3/files",
             Fault::reply(403, fakes::google_error_body(403, "The user's Drive storage quota has been exceeded.",
                                                        "storageQuotaExceeded")));
  auto full = upload(make("a.txt", "x"));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().text(), "Google Drive đã đầy dung lượng.");
  EXPECT_TRUE(full.error().is_fatal());

  auto gone = upload(dir_ / "nope.txt");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(),
            fmt::format("Không đọc được {}: No such file or directory (os error 2)", (dir_ / "nope.txt").string()));
  EXPECT_TRUE(reports_.empty());
}

// rfc3339_utc writes the fraction with 3, 6 or 9 digits, the fewest that hold it exactly (0.5 s
// gives .500, 1 ns gives nine digits), omits it when zero, and handles times before 1970.
TEST(UploadPieces, ModifiedTimeShowsAFractionOnlyWhenThereIsOne) {
  EXPECT_EQ(rfc3339_utc(1714979289, 0), "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(rfc3339_utc(1714979289, 500000000), "2024-05-06T07:08:09.500+00:00");
  EXPECT_EQ(rfc3339_utc(1714979289, 123456000), "2024-05-06T07:08:09.123456+00:00");
  EXPECT_EQ(rfc3339_utc(1714979289, 1), "2024-05-06T07:08:09.000000001+00:00");
  EXPECT_EQ(rfc3339_utc(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(-1, 0), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_utc(-86400 * 365, 250000000), "1969-01-01T00:00:00.250+00:00");
}

// ---- the size that picks the protocol ----

TEST_F(UploadTest, FiveMebibytesGoMultipartOneByteMoreOpensASession) {
  // 5,242,880 bytes, exactly 5 MiB, is still sent multipart: one POST and no session PUTs.
  const std::string at_limit = random_bytes(5'242'880, 1);
  auto small = upload(make("limit.bin", at_limit));
  ASSERT_TRUE(small.has_value()) << small.error().text();
  EXPECT_EQ(fake.requests("POST", "/upload/drive/v3/files").size(), 1u);
  EXPECT_TRUE(session_puts().empty());
  EXPECT_EQ(fake.content(*small), at_limit);

  fake.clear_log();
  reports_.clear();
  // One more byte opens a resumable session. The opening POST carries the type guessed from the
  // .mp4 name and the full length, and its body is JSON metadata. With 8 MiB chunks a single PUT
  // covers bytes 0 to 5,242,880 and one report gives the whole size.
  const std::string over = random_bytes(5'242'881, 2);
  auto big = upload(make("over.mp4", over));
  ASSERT_TRUE(big.has_value()) << big.error().text();
  const auto opens = fake.requests("POST", "/upload/drive/v3/files");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].target, "/upload/drive/v3/files?uploadType=resumable&fields=id&supportsAllDrives=true");
  EXPECT_EQ(opens[0].header("X-Upload-Content-Type"), "video/mp4");
  EXPECT_EQ(opens[0].header("X-Upload-Content-Length"), "5242881");
  EXPECT_EQ(opens[0].header("Content-Type"), "application/json");
  const Json meta = Json::parse(opens[0].body);
  EXPECT_EQ(meta["name"], "over.mp4");
  EXPECT_EQ(meta["parents"], Json::array({"P1"}));
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-5242880/5242881"}));
  EXPECT_EQ(fake.content(*big), over);
  EXPECT_EQ(reports_, (std::vector<std::uint64_t>{5'242'881}));
}

// ---- the resumable session ----

TEST_F(UploadTest, TwentyMillionBytesInEightMebibyteChunksSurviveA503OnChunkTwo) {
  // 20,000,000 bytes in 8,388,608-byte chunks: chunk 2 gets a 503, so a probe asks what Drive
  // holds and chunk 2 is sent again after a 2 s wait. Reports are 8,388,608 + 8,388,608 +
  // 3,222,784; the failed send is not counted.
  const std::string data = random_bytes(20'000'000);
  fake.chunk_fault(ChunkFault::reply(2, 503));
  auto id = upload(make("big.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();

  EXPECT_EQ(content_ranges(), (std::vector<std::string>{
                                  "bytes 0-8388607/20000000",
                                  "bytes 8388608-16777215/20000000",
                                  "bytes */20000000",
                                  "bytes 8388608-16777215/20000000",
                                  "bytes 16777216-19999999/20000000",
                              }));
  // Session PUTs carry no Authorization header; the session address alone is used.
  for (const auto& put : session_puts()) EXPECT_FALSE(put.header("Authorization").has_value()) << put.target;
  EXPECT_EQ(clock.sleeps(), seconds({2}));
  EXPECT_EQ(reports_, (std::vector<std::uint64_t>{8'388'608, 8'388'608, 3'222'784}));
  EXPECT_EQ(fake.content(*id), data);
}

TEST_F(UploadTest, ChunkSizeIsAtLeastEightMebibytes) {
  // 40 MiB + 3 = 41,943,043 bytes. A chunk size of 0 or 8 becomes 8 MiB (five full chunks and a
  // 3-byte one, six PUTs), while 32 gives a 32 MiB first chunk and two PUTs.
  const std::string data = random_bytes(40 * kMiB + 3);
  for (std::uint64_t mb : {0u, 8u, 32u}) {
    fake.clear_log();
    auto id = upload(make("c.bin", data), mb);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    const auto ranges = content_ranges();
    EXPECT_EQ(ranges.front(), mb == 32 ? "bytes 0-33554431/41943043" : "bytes 0-8388607/41943043") << mb;
    EXPECT_EQ(ranges.size(), mb == 32 ? 2u : 6u) << mb;
    EXPECT_EQ(fake.content(*id), data);
  }
}

TEST_F(UploadTest, DriveKeepingPartOfAChunkMakesTheNextStartWhereDriveStands) {
  const std::string data = random_bytes(20'000'000, 3);
  // Drive keeps only the first 4 MiB of chunk 1, so the next PUT starts at 4,194,304 and spans one
  // chunk to 12,582,911. The first report is what Drive holds, the reports still sum to the file
  // size, and no wait is taken.
  fake.chunk_fault(ChunkFault::keep(1, 4'194'304));
  auto id = upload(make("big.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const auto ranges = content_ranges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes 4194304-12582911/20000000");
  EXPECT_EQ(reports_.front(), 4'194'304u);
  EXPECT_EQ(reported(), 20'000'000u);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(fake.content(*id), data);
}

// A 6 MiB file fits in one chunk and every send gets a 503. Nine sends with eight probes between
// them, waits doubling from 2 s and capped at 32 s, then a non-fatal give-up with no probe after
// the ninth send.
TEST_F(UploadTest, NineLossesInARowGiveUpAfterTheirWaits) {
  ChunkFault every = ChunkFault::reply(0, 503);
  every.times = 100;
  fake.chunk_fault(every);
  auto id = upload(make("big.bin", random_bytes(6 * kMiB)), 8);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Rớt mạng quá nhiều lần khi tải big.bin");
  EXPECT_FALSE(id.error().is_fatal());
  EXPECT_EQ(clock.sleeps(), seconds({2, 4, 8, 16, 32, 32, 32, 32}));
  const auto ranges = content_ranges();
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes 0-6291455/6291456"), 9);
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes */6291456"), 8);  // none after the ninth
  EXPECT_EQ(ranges.back(), "bytes 0-6291455/6291456");
}

// An expired session counts as a loss like the others: the same eight waits and the same give-up
// message.
TEST_F(UploadTest, AnExpiredSessionIsLostLikeADroppedConnection) {
  fake.chunk_fault(ChunkFault::expire(2));
  auto id = upload(make("big.bin", random_bytes(20'000'000)), 8);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Rớt mạng quá nhiều lần khi tải big.bin");
  EXPECT_EQ(clock.sleeps().size(), 8u);
}

TEST_F(UploadTest, AConnectionBrokenMidChunkIsResumedFromWhatDriveHolds) {
  const std::string data = random_bytes(20'000'000, 4);
  // The connection drops after 1,000,000 bytes of chunk 2; after one 2 s wait, the upload resumes
  // from what Drive holds and the reports still total the file size.
  fake.chunk_fault(ChunkFault::drop(2, 1'000'000));
  auto id = upload(make("big.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_EQ(clock.sleeps(), seconds({2}));
  EXPECT_EQ(fake.content(*id), data);
  EXPECT_EQ(reported(), 20'000'000u);
}

// Each of these statuses on chunk 1 ends the upload with a fatal error and Google's reason, with
// no waits or retries.
TEST_F(UploadTest, FinalStatusesOfAChunkAreFatal) {
  for (int status : {400, 403, 409, 411, 413}) {
    fake.chunk_fault(ChunkFault::reply(1, status));
    auto id = upload(make("big.bin", random_bytes(6 * kMiB)), 8);
    ASSERT_FALSE(id.has_value()) << status;
    EXPECT_TRUE(id.error().is_fatal()) << status;
    EXPECT_EQ(id.error().text(), fmt::format("Google báo lỗi {}: Backend Error", status));
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(UploadTest, A308WithoutRangeMeansNothingArrived) {
  // Drive kept nothing of chunk 1 and says so by leaving Range out: the chunk
  // is sent again from byte 0, never skipped.
  const std::string data = random_bytes(20'000'000, 5);
  // Keeping 0 bytes produces a 308 without Range; after the probe, the upload restarts at byte 0
  // instead of moving on to the next chunk.
  fake.chunk_fault(ChunkFault::keep(1, 0));
  auto id = upload(make("big.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const auto ranges = content_ranges();
  EXPECT_EQ(ranges[0], "bytes 0-8388607/20000000");
  EXPECT_EQ(ranges[1], "bytes */20000000");
  EXPECT_EQ(ranges[2], "bytes 0-8388607/20000000");
  EXPECT_EQ(fake.content(*id), data);
  EXPECT_EQ(reported(), 20'000'000u);
}

TEST_F(UploadTest, ProgressSeenByAProbeResetsTheDropCount) {
  // Every chunk's reply is lost after Drive stored 4 MiB of it: eleven losses
  // in all, but each probe shows Drive moving, so the upload goes on.
  const std::string data = random_bytes(44 * kMiB, 6);
  // Each chunk's send stores 4 MiB and then gets a 503. 44 MiB / 4 MiB gives eleven losses, and
  // each wait stays at 2 s because the probe shows progress and resets the count that doubles the
  // wait and ends the upload.
  ChunkFault slow = ChunkFault::keep(0, 4 * kMiB);
  slow.status = 503;
  slow.times = 100;
  fake.chunk_fault(slow);
  auto id = upload(make("slow.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(11, 2s));
  EXPECT_EQ(fake.content(*id), data);
  EXPECT_EQ(reported(), 44 * kMiB);
}

// Range values that overflow 64 bits, are not visible ASCII, or do not parse all count as nothing
// held, costing one 2 s wait; a "+" before the number parses, so that case needs no wait. No
// report may exceed one 8 MiB chunk.
TEST_F(UploadTest, HostileRangeValuesAreBounded) {
  const std::string data = random_bytes(20'000'000, 8);
  struct Case {
    const char* range;
    std::vector<int> sleeps;  // seconds
  } cases[] = {
      {"bytes=0-99999999999999999999", {2}},  // too big for 64 bits: nothing held
      {"bytes=0-83886\xc3\xa9", {2}},         // not visible ASCII: nothing held
      {"garbage", {2}},
      {"bytes=0-+8388607", {}},               // a "+" is allowed
  };
  for (const Case& c : cases) {
    fake.clear_log();
    reports_.clear();
    // Sleeps accumulate over the loop, so only those added during this case are compared.
    const std::size_t before = clock.sleeps().size();
    fake.chunk_fault(ChunkFault::with_range(1, c.range));
    auto id = upload(make("big.bin", data), 8);
    ASSERT_TRUE(id.has_value()) << c.range << ": " << id.error().text();
    EXPECT_EQ(fake.content(*id), data) << c.range;
    const auto sleeps = clock.sleeps();
    std::vector<Clock::Duration> want;
    for (int s : c.sleeps) want.push_back(std::chrono::seconds(s));
    EXPECT_EQ(std::vector<Clock::Duration>(sleeps.begin() + static_cast<long>(before), sleeps.end()), want)
        << c.range;
    for (auto n : reports_) EXPECT_LE(n, 8 * kMiB) << c.range;
  }
}

TEST_F(UploadTest, WhenDriveHoldsEveryByteTheFinalReplyIsAskedFor) {
  const std::string data = random_bytes(20'000'000, 9);
  // After chunk 3, Drive holds all 20,000,000 bytes without a final reply; a probe fetches the
  // reply and id rather than a zero-byte PUT, so there are four session requests and no waits.
  fake.chunk_fault(ChunkFault::hold_all(3));
  auto id = upload(make("big.bin", data), 8);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_FALSE(id->empty());
  EXPECT_EQ(content_ranges().back(), "bytes */20000000");
  EXPECT_EQ(content_ranges().size(), 4u);  // never a chunk of zero bytes
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(reported(), 20'000'000u);
}

// The progress callback cancels after chunk 1; the cancel check happens before the next chunk, so
// exactly one chunk PUT was sent.
TEST_F(UploadTest, CancellationIsSeenBeforeTheNextChunk) {
  const auto p = make("big.bin", random_bytes(20'000'000));
  auto id = upload_file(client, p, "big.bin", "P1", std::nullopt, 8,
                        [this](std::uint64_t) { cancel_.cancel(); }, cancel_);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Đã huỷ");
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-8388607/20000000"}));
}

TEST_F(UploadTest, AFileThatShrinksWhileItIsSentFails) {
  const auto p = make("big.bin", random_bytes(20'000'000));
  // The file is cut to 9,000,000 bytes after chunk 1 is reported; reading the later chunks comes
  // up short of the starting size and gives a non-fatal error.
  auto id = upload_file(client, p, "big.bin", "P1", std::nullopt, 8,
                        [&](std::uint64_t) { std::filesystem::resize_file(p, 9'000'000); }, cancel_);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Tệp ngắn hơn lúc bắt đầu tải lên");
  EXPECT_FALSE(id.error().is_fatal());
}

TEST_F(UploadTest, ASessionNamingBytesNeverSentIsNotTakenAtItsWord) {
  const std::string data = random_bytes(20'000'000, 11);
  const std::string claims = "Google báo đã nhận {} byte của big.bin trong khi mới gửi {} byte";
  // A chunk's 308 naming 16 MiB after 8 MiB were sent: the session is not
  // trusted further, at its first such reply, with no wait and no probe.
  struct Lie {
    const char* range;
    std::uint64_t claimed;
  } lies[] = {
      {"bytes=0-16777215", 16'777'216},
      {"bytes=0-20000000", 20'000'001},                     // past the end of the file
      {"bytes=0-18446744073709551615", 18'446'744'073'709'551'615u},  // +1 would overflow
  };
  for (const Lie& l : lies) {
    fake.clear_log();
    fake.chunk_fault(ChunkFault::with_range(1, l.range));
    auto lied = upload(make("big.bin", data), 8);
    ASSERT_FALSE(lied.has_value()) << l.range;
    EXPECT_EQ(lied.error().text(), fmt::format(fmt::runtime(claims), l.claimed, 8'388'608)) << l.range;
    EXPECT_FALSE(lied.error().is_fatal());
    EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-8388607/20000000"})) << l.range;
  }
  EXPECT_TRUE(clock.sleeps().empty());

  // A probe naming more than was sent: the session is not trusted further.
  fake.clear_log();
  // Chunk 1 gets a 503, and the probe that follows claims all 20,000,000 bytes when only 8,388,608
  // were sent; this also ends the upload as a non-fatal error.
  fake.chunk_fault(ChunkFault::reply(1, 503));
  fake.chunk_fault(ChunkFault{.kind = ChunkFault::Kind::range, .probe = 1, .range = "bytes=0-19999999"});
  auto probed = upload(make("big.bin", data), 8);
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error().text(), fmt::format(fmt::runtime(claims), 20'000'000, 8'388'608));
  EXPECT_FALSE(probed.error().is_fatal());

  // A 2xx before the last chunk was sent: the file Drive made is not this one.
  fake.chunk_fault(ChunkFault::reply(2, 200));
  auto early = upload(make("big.bin", data), 8);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().text(), fmt::format(fmt::runtime(claims), 20'000'000, 16'777'216));
}

TEST_F(UploadTest, AFileWrittenToWhileItIsSentFailsBeforeDriveHasItWhole) {
  // Resumable: the file changes (same size) after the first chunk went out;
  // the last bytes are never given to Drive, so no file is made of two versions.
  const std::string data = random_bytes(20'000'000, 12);
  const auto p = make("big.bin", data);
  bool written = false;
  // After chunk 1 is reported, the callback changes one byte at offset 19,000,000 (within the last
  // chunk) while keeping the size; the change is caught before that chunk is sent, so Drive never
  // completes a file and the fake holds only the folder.
  auto id = upload_file(client, p, "big.bin", "P1", std::nullopt, 8, [&](std::uint64_t) {
    if (written) return;
    written = true;
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(19'000'000);
    f.write("B", 1);
  }, cancel_);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "Tệp " + p.string() + " thay đổi trong lúc sao chép");
  EXPECT_FALSE(id.error().is_fatal());
  EXPECT_EQ(fake.files().size(), 1u);  // the folder alone

  // Multipart: a file whose bytes are not what its size said when it was found.
  fake.clear_log();
  // /proc/self/stat looks empty by its size yet reads content; the mismatch is caught before any
  // upload request is sent.
  auto proc = upload_file(client, "/proc/self/stat", "stat", "P1", std::nullopt, 8, {}, cancel_);
  ASSERT_FALSE(proc.has_value());
  EXPECT_EQ(proc.error().text(), "Tệp /proc/self/stat thay đổi trong lúc sao chép");
  EXPECT_TRUE(fake.requests("POST", "/upload/*").empty());
}

// The Location given by the session-opening reply is checked before any PUT. Non-HTTP schemes,
// relative addresses, an empty host and empty values are fatal as an invalid session address. A
// non-ASCII address or a missing header is handled like no Location and reports the 200 status,
// and a 400 reports its reason.
TEST_F(UploadTest, TheSessionAddressMustBeAnHttpAddress) {
  const auto p = make("big.bin", random_bytes(6 * kMiB));
  struct Case {
    std::optional<std::string> location;
    int status;
    const char* error;
  } cases[] = {
      {"file:///etc/passwd", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"ftp://127.0.0.1/upload", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"/upload/drive/v3/files?upload_id=x", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"http:///upload", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"javascript:alert(1)", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"", 200, "Google trả về địa chỉ phiên tải lên không hợp lệ."},
      {"http://127.0.0.1/\xc3\xa9", 200, "Google báo lỗi 200"},  // does not count
      {std::nullopt, 200, "Google báo lỗi 200"},
      {"http://127.0.0.1/x", 400, "Google báo lỗi 400: Bad Request"},
  };
  for (const Case& c : cases) {
    fake.clear_log();
    // Only the non-200 case gets an error body, so the 200 cases' messages have no reason
    // attached.
    Fault f = Fault::reply(c.status, c.status == 200 ? "" : fakes::google_error_body(400, "Bad Request", "badRequest"));
    if (c.location) f.headers.emplace_back("Location", *c.location);
    fake.fail("POST", "/upload/drive/v3/files", f);
    auto id = upload(p);
    ASSERT_FALSE(id.has_value()) << c.location.value_or("(none)");
    EXPECT_EQ(id.error().text(), c.error) << c.location.value_or("(none)");
    EXPECT_TRUE(id.error().is_fatal());
    EXPECT_TRUE(session_puts().empty());
  }
}

TEST(UploadPieces, SessionAddresses) {
  // The first argument is the Location, the second the Drive base. The scheme is matched without
  // regard to case, and the host and port may differ from the base.
  EXPECT_TRUE(usable_session_address("https://www.googleapis.com/upload/drive/v3/files?upload_id=x",
                                     "https://www.googleapis.com"));
  EXPECT_TRUE(usable_session_address("HTTPS://host:8443/x", "https://www.googleapis.com"));
  EXPECT_TRUE(usable_session_address("http://127.0.0.1:8080/x", "http://127.0.0.1:8080"));
  // Drive reached over TLS never gets the bytes in the clear.
  EXPECT_FALSE(usable_session_address("http://www.googleapis.com/x", "https://www.googleapis.com"));
  EXPECT_FALSE(usable_session_address("https://:443/x", "https://www.googleapis.com"));
  EXPECT_FALSE(usable_session_address("https://host/a b", "https://www.googleapis.com"));
}

// range_header_end returns the number after the last dash (or the whole value if there is no
// dash), allowing one leading "+". It yields nullopt for empty digits, trailing or inner
// non-digits, spaces, non-ASCII, values past UINT64_MAX, an absent header, and "bytes=5".
TEST(UploadPieces, RangeHeaderEnd) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::uint64_t> end;
  } cases[] = {
      {"bytes=0-8388607", 8388607},
      {"bytes=0-+42", 42},
      {"42", 42},
      {"bytes=0-18446744073709551615", UINT64_MAX},
      {"bytes=0-18446744073709551616", std::nullopt},
      {"bytes=0-", std::nullopt},
      {"bytes=0-+", std::nullopt},
      {"bytes=0-12a", std::nullopt},
      {"bytes=0- 12", std::nullopt},
      {"bytes=0-\xc3\xa9", std::nullopt},
      {"bytes=5", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(range_header_end(c.value), c.end) << c.value.value_or("(none)");
}

}  // namespace
}  // namespace brimvale
