// The fake's upload endpoints, driven by cpp-httplib's own client so the
// protocol it speaks is pinned apart from the program's uploader.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/fakes/google_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::fakes {
namespace {

using Json = nlohmann::json;

// Each test gets a fresh fake with token tok: F1 is a folder that new uploads go into, and E1 is
// an existing file holding "old" that receives new versions.
class FakeUploadTest : public ::testing::Test {
 protected:
  FakeUploadTest() : client_("127.0.0.1", fake_.port()) {
    fake_.accept_token("tok");
    auth_ = {{"Authorization", "Bearer tok"}};
    fake_.put_file(DriveFile{.id = "F1", .meta = {{"name", "Ảnh"}, {"mimeType", "application/vnd.google-apps.folder"}}});
    fake_.put_file(DriveFile{.id = "E1", .meta = {{"name", "e.txt"}}, .content = "old"});
  }

  // Builds a multipart/related body: a JSON metadata part, then a text/plain media part, each
  // opened by "--" plus the boundary with CRLFs, and closed by "--boundary--".
  static std::string multipart(const std::string& b, const std::string& meta, const std::string& media) {
    return "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta + "\r\n--" + b +
           "\r\nContent-Type: text/plain\r\n\r\n" + media + "\r\n--" + b + "--";
  }

  // Opens a session for `total` bytes and returns its path and query.
  std::string open(std::uint64_t total) {
    // X-Upload-Content-Length announces the whole size; the fake answers 200 with a Location that
    // is an absolute URL under fake_.base().
    httplib::Headers h = auth_;
    h.emplace("X-Upload-Content-Type", "text/plain");
    h.emplace("X-Upload-Content-Length", std::to_string(total));
    auto r = client_.Post("/upload/drive/v3/files?uploadType=resumable&fields=id", h,
                          R"({"name":"big.txt","parents":["F1"]})", "application/json");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const std::string location = r->get_header_value("Location");
    EXPECT_TRUE(location.starts_with(fake_.base() + "/upload/drive/v3/files?uploadType=resumable")) << location;
    // Cutting off the base leaves the path and query, upload_id included, which client_ can call
    // directly.
    return location.substr(fake_.base().size());
  }

  // Chunks go out with no Authorization header; with an empty range no Content-Range is sent, and
  // the body is taken as the whole file.
  httplib::Result put(const std::string& where, const std::string& range, const std::string& body) {
    httplib::Headers h;
    if (!range.empty()) h.emplace("Content-Range", range);
    return client_.Put(where, h, body, "application/octet-stream");
  }

  FakeGoogle fake_;
  httplib::Client client_;
  httplib::Headers auth_;
};

TEST_F(FakeUploadTest, MultipartNewFilesAndNewVersions) {
  // The media bytes end in "\r\n--B-", a prefix of the real delimiter "\r\n--B-1", so the fake
  // must split only on the full boundary; the quoted boundary in the header is accepted too.
  auto made = client_.Post("/upload/drive/v3/files?uploadType=multipart&fields=id", auth_,
                           multipart("B-1", R"({"name":"a.txt","parents":["F1"]})", "hello\r\n--B-"),
                           "multipart/related; boundary=\"B-1\"");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const std::string id = Json::parse(made->body)["id"];
  EXPECT_EQ(fake_.content(id), "hello\r\n--B-");
  EXPECT_EQ(fake_.file(id)->meta["parents"], Json::array({"F1"}));
  // The stored mimeType comes from the media part's Content-Type, since the metadata names none.
  EXPECT_EQ(fake_.file(id)->meta["mimeType"], "text/plain");

  // A multipart PATCH on an existing id replaces its content in place.
  auto version = client_.Patch("/upload/drive/v3/files/E1?uploadType=multipart", auth_,
                               multipart("x", R"({"name":"e2.txt"})", "new"), "multipart/related; boundary=x");
  ASSERT_EQ(version->status, 200) << version->body;
  EXPECT_EQ(fake_.content("E1"), "new");

  // Refusals checked: a boundary other than the announced one, a non-multipart type, an unknown
  // parent (404), metadata that is not an object, and uploadType=media.
  const struct {
    std::string target, type, body;
    int status;
  } refused[] = {
      {"/upload/drive/v3/files?uploadType=multipart", "multipart/related; boundary=x",
       multipart("y", "{}", "z"), 400},  // boundary not the announced one
      {"/upload/drive/v3/files?uploadType=multipart", "application/json", "{}", 400},
      {"/upload/drive/v3/files?uploadType=multipart", "multipart/related; boundary=x",
       multipart("x", R"({"parents":["NOPE"]})", "z"), 404},
      {"/upload/drive/v3/files?uploadType=multipart", "multipart/related; boundary=x",
       multipart("x", "[1]", "z"), 400},
      {"/upload/drive/v3/files?uploadType=media", "text/plain", "z", 400},
  };
  for (const auto& r : refused) {
    auto res = client_.Post(r.target, auth_, r.body, r.type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << r.body;
  }
  // As with metadata PATCH, parents in an upload PATCH are refused with 403; an upload with no
  // token is 401.
  auto parents = client_.Patch("/upload/drive/v3/files/E1?uploadType=multipart", auth_,
                               multipart("x", R"({"parents":["F1"]})", "z"), "multipart/related; boundary=x");
  EXPECT_EQ(parents->status, 403);
  auto no_token = client_.Post("/upload/drive/v3/files?uploadType=multipart", multipart("x", "{}", "z"),
                               "multipart/related; boundary=x");
  EXPECT_EQ(no_token->status, 401);
}

TEST_F(FakeUploadTest, ResumableSessionTellsWhatItHolds) {
  // The data is two full chunks plus 10 bytes: 2 × 262144 + 10 = 524298.
  const std::uint64_t chunk = 256 * 1024;
  const std::string data(chunk * 2 + 10, 'q');
  const std::string where = open(data.size());
  const std::string total = std::to_string(data.size());

  auto fresh = put(where, "bytes */" + total, "");
  EXPECT_EQ(fresh->status, 308);
  EXPECT_FALSE(fresh->has_header("Range"));  // nothing held yet

  // A chunk that does not end the file must be a multiple of 256 KiB; the refused 100 bytes are
  // not kept, so the next chunk still starts at 0.
  EXPECT_EQ(put(where, "bytes 0-99/" + total, data.substr(0, 100))->status, 400);  // not 256 KiB
  // Range is inclusive: after one chunk it reads bytes=0-262143.
  auto first = put(where, fmt::format("bytes 0-{}/{}", chunk - 1, total), data.substr(0, chunk));
  EXPECT_EQ(first->status, 308);
  EXPECT_EQ(first->get_header_value("Range"), fmt::format("bytes=0-{}", chunk - 1));
  // A gap, a wrong total and a length that does not match the range.
  EXPECT_EQ(put(where, fmt::format("bytes {}-{}/{}", chunk + 1, chunk * 2, total), data.substr(0, chunk))->status, 400);
  // A total other than the announced one, or a body whose length differs from the range (five
  // bytes here), is 400.
  EXPECT_EQ(put(where, fmt::format("bytes {}-{}/9", chunk, chunk * 2 - 1), data.substr(0, chunk))->status, 400);
  EXPECT_EQ(put(where, fmt::format("bytes {}-{}/{}", chunk, chunk * 2 - 1, total), "short")->status, 400);

  // The last piece, bytes 262144–524297 (262154 bytes), is not a multiple of 256 KiB but is
  // accepted because it ends at the total; the reply is 200 with the file's JSON.
  auto rest = put(where, fmt::format("bytes {}-{}/{}", chunk, data.size() - 1, total), data.substr(chunk));
  ASSERT_EQ(rest->status, 200) << rest->body;
  const std::string id = Json::parse(rest->body)["id"];
  EXPECT_EQ(fake_.content(id), data);
  EXPECT_EQ(fake_.file(id)->meta["parents"], Json::array({"F1"}));
  // After completion, a status query repeats the final 200.
  EXPECT_EQ(put(where, "bytes */" + total, "")->status, 200);  // the final reply again

  // No Authorization was needed, and none of the chunk bytes went into the log.
  for (const auto& r : fake_.requests("PUT", "/upload/drive/v3/files")) EXPECT_TRUE(r.body.empty());
  // An unknown upload_id is 404.
  EXPECT_EQ(put("/upload/drive/v3/files?uploadType=resumable&upload_id=nope", "bytes */1", "")->status, 404);
}

// keep_content_in writes each upload's bytes to a file named by its id in the given directory.
TEST_F(FakeUploadTest, WholeFilePutAndContentKeptOnDisk) {
  test::TempDir dir;
  fake_.keep_content_in(dir.path());
  // "hello world" is 11 bytes; the PUT without Content-Range sends it whole and finishes the
  // session at once.
  const std::string where = open(11);
  auto done = put(where, "", "hello world");
  ASSERT_EQ(done->status, 200) << done->body;
  const std::string id = Json::parse(done->body)["id"];
  EXPECT_EQ(dir.read(id), "hello world");
  EXPECT_EQ(fake_.content(id), "hello world");
  // /_content/ needs no token; the metadata size is the string "11".
  EXPECT_EQ(client_.Get("/_content/" + id)->body, "hello world");
  EXPECT_EQ(Json::parse(client_.Get("/drive/v3/files/" + id + "?fields=size", auth_)->body)["size"], "11");
}

TEST_F(FakeUploadTest, ChunkFaults) {
  const std::uint64_t chunk = 256 * 1024;
  const std::string data(chunk * 3, 'z');
  const std::string total = std::to_string(data.size());
  fake_.chunk_fault(ChunkFault::keep(1, 1000));
  fake_.chunk_fault(ChunkFault::reply(2, 503));
  fake_.chunk_fault(ChunkFault::no_range(3));
  fake_.chunk_fault(ChunkFault::expire(4));
  const std::string where = open(data.size());
  auto kept = put(where, fmt::format("bytes 0-{}/{}", chunk - 1, total), data.substr(0, chunk));
  // keep(1, 1000) stores only the first 1000 bytes of chunk one and says so in Range, so the
  // client has to resend from offset 1000.
  EXPECT_EQ(kept->get_header_value("Range"), "bytes=0-999");
  // From 1000, a full chunk spans 1000–263143; the second data PUT gets 503, and the identical
  // retry is then the third.
  EXPECT_EQ(put(where, fmt::format("bytes 1000-{}/{}", chunk + 999, total), data.substr(0, chunk))->status, 503);
  auto quiet = put(where, fmt::format("bytes 1000-{}/{}", chunk + 999, total), data.substr(0, chunk));
  // no_range(3) stores the chunk but leaves out Range; the status query then reveals
  // bytes=0-263143.
  EXPECT_EQ(quiet->status, 308);
  EXPECT_FALSE(quiet->has_header("Range"));
  EXPECT_EQ(put(where, "bytes */" + total, "")->get_header_value("Range"), fmt::format("bytes=0-{}", chunk + 999));
  EXPECT_EQ(put(where, fmt::format("bytes {}-{}/{}", chunk + 1000, chunk * 2 + 999, total), data.substr(0, chunk))->status,
            404);
  // Once expired, the session stays 404, even for status queries.
  EXPECT_EQ(put(where, "bytes */" + total, "")->status, 404);  // gone for good
}

}  // namespace
}  // namespace brimvale::fakes
