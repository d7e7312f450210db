// The fake Google server itself, driven by cpp-httplib's own client so its
// behaviour is pinned independently of the program's HTTP stack.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/google/url.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {
using brimvale::percent_encode;
namespace {

using Json = nlohmann::json;

// Each test gets a fresh FakeGoogle on loopback, a cpp-httplib client aimed at its port, and three
// files: A1 holds the bytes "hello", F1 is a folder, and C1 sits inside F1.
class FakeGoogleTest : public ::testing::Test {
 protected:
  FakeGoogleTest() : client_("127.0.0.1", fake_.port()) {
    fake_.accept_token("tok-1");
    auth_ = {{"Authorization", "Bearer tok-1"}};
    // A1 is given no parents, yet the metadata test expects the fake to report it under
    // kRootFolderId.
    DriveFile a{.id = "A1", .meta = {{"name", "b.txt"}, {"mimeType", "text/plain"}}, .content = "hello"};
    // The folder name is non-ASCII, so listing replies must carry UTF-8 text through JSON intact.
    DriveFile f{.id = "F1", .meta = {{"name", "Ảnh"}, {"mimeType", "application/vnd.google-apps.folder"}}};
    DriveFile c{.id = "C1", .meta = {{"name", "a.txt"}, {"parents", {"F1"}}, {"mimeType", "text/plain"}}};
    fake_.put_file(a);
    fake_.put_file(f);
    fake_.put_file(c);
  }

  // fake_ is declared before client_, so it is built first and fake_.port() is valid in client_'s
  // initializer; swapping these two members would read the port of an unbuilt server.
  FakeGoogle fake_;
  httplib::Client client_;
  httplib::Headers auth_;
};

// A request with no token gets 401 and a Google-shaped error whose first reason is authError.
TEST_F(FakeGoogleTest, AsksForAValidBearerToken) {
  auto none = client_.Get("/drive/v3/files/A1");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  EXPECT_EQ(Json::parse(none->body)["error"]["errors"][0]["reason"], "authError");

  auto good = client_.Get("/drive/v3/files/A1", auth_);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);

  // Once revoked, the token stays refused even under a check that would accept it, so revocation
  // wins over set_token_check; only accept_any_token(true) lets an unknown token through.
  fake_.revoke_token("tok-1");
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", auth_)->status, 401);
  fake_.set_token_check([](const std::string& t) { return t == "tok-1"; });
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", auth_)->status, 401);  // revoked stays revoked
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", {{"Authorization", "Bearer other"}})->status, 401);
  fake_.accept_any_token(true);
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", {{"Authorization", "Bearer other"}})->status, 200);
}

// With fields, the reply holds only those keys: size is the string "5" (the length of "hello"),
// and parents falls back to the root id.
TEST_F(FakeGoogleTest, GetsAndUpdatesFileMetadata) {
  auto got = client_.Get("/drive/v3/files/A1?fields=id%2Cname%2Csize%2Cparents", auth_);
  ASSERT_TRUE(got);
  EXPECT_EQ(Json::parse(got->body),
            (Json{{"id", "A1"}, {"name", "b.txt"}, {"size", "5"}, {"parents", {std::string(kRootFolderId)}}}));
  // Without fields, the default shape is just kind, id, name and mimeType; alt=media returns the
  // raw bytes instead.
  auto plain = client_.Get("/drive/v3/files/A1", auth_);
  EXPECT_EQ(Json::parse(plain->body),
            (Json{{"kind", "drive#file"}, {"id", "A1"}, {"name", "b.txt"}, {"mimeType", "text/plain"}}));
  EXPECT_EQ(client_.Get("/drive/v3/files/A1?alt=media", auth_)->body, "hello");

  auto missing = client_.Get("/drive/v3/files/NOPE", auth_);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(Json::parse(missing->body)["error"]["message"], "File not found: NOPE.");

  // addParents and removeParents move A1 from root into F1 in one call, while the JSON body's
  // trashed and name are merged into the stored metadata.
  auto patched = client_.Patch("/drive/v3/files/A1?supportsAllDrives=true&addParents=F1&removeParents=root",
                               auth_, R"({"trashed":true,"name":"c.txt"})", "application/json");
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 200);
  const DriveFile after = *fake_.file("A1");
  EXPECT_EQ(after.meta["trashed"], true);
  EXPECT_EQ(after.meta["name"], "c.txt");
  EXPECT_EQ(after.meta["parents"], Json({"F1"}));

  // Setting parents in the body is refused with 403, so parents change only through the query
  // parameters; a body that is not JSON is 400.
  auto parents = client_.Patch("/drive/v3/files/A1", auth_, R"({"parents":["x"]})", "application/json");
  EXPECT_EQ(parents->status, 403);
  auto broken = client_.Patch("/drive/v3/files/A1", auth_, "{", "application/json");
  EXPECT_EQ(broken->status, 400);
}

// The q filter keeps root's untrashed children, F1 and A1 (C1 lives in F1). orderBy=folder,name
// puts the folder first, so with pageSize=1 page one is F1 plus a token.
TEST_F(FakeGoogleTest, ListsWithQueryOrderAndPages) {
  const std::string q = percent_encode("'root' in parents and trashed=false");
  auto first = client_.Get("/drive/v3/files?q=" + q + "&orderBy=folder%2Cname&pageSize=1&fields=" +
                               percent_encode("nextPageToken,files(id,name)"),
                           auth_);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const Json page1 = Json::parse(first->body);
  EXPECT_EQ(page1["files"], Json::parse(R"([{"id":"F1","name":"Ảnh"}])"));
  ASSERT_TRUE(page1.contains("nextPageToken"));

  // The second page omits fields yet still carries ids; it holds A1, the last match, so no
  // nextPageToken follows.
  auto second = client_.Get("/drive/v3/files?q=" + q + "&orderBy=folder%2Cname&pageSize=1&pageToken=" +
                                page1["nextPageToken"].get<std::string>(),
                            auth_);
  const Json page2 = Json::parse(second->body);
  EXPECT_EQ(page2["files"][0]["id"], "A1");
  EXPECT_FALSE(page2.contains("nextPageToken"));

  // name= and an in parents clause together narrow the result to C1 alone; an unknown field such
  // as title, or a pageSize above 1000, gives 400.
  auto named = client_.Get("/drive/v3/files?q=" + percent_encode("name='a.txt' and 'F1' in parents"), auth_);
  EXPECT_EQ(Json::parse(named->body)["files"].size(), 1u);
  auto bad = client_.Get("/drive/v3/files?q=" + percent_encode("title = 'x'"), auth_);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(client_.Get("/drive/v3/files?pageSize=1001", auth_)->status, 400);
}

TEST_F(FakeGoogleTest, FaultScriptsRunInOrderAndRunOut) {
  // The glob script, queued first with a count of 2, catches every file GET, so its two 503s go to
  // A1 and then C1.
  fake_.fail("GET", "/drive/v3/files/*", Fault::reply(503), 2);
  fake_.fail("*", "/drive/v3/files/A1", Fault::reply(429, "slow down"));
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", auth_)->status, 503);
  EXPECT_EQ(client_.Get("/drive/v3/files/C1", auth_)->status, 503);
  // Once the first script is spent, the second one, which matches any method on A1, answers with
  // its own body; after that A1 is served normally.
  auto limited = client_.Get("/drive/v3/files/A1", auth_);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->body, "slow down");
  EXPECT_EQ(client_.Get("/drive/v3/files/A1", auth_)->status, 200);

  // A dropped connection gives no reply at all.
  fake_.fail("GET", "/drive/v3/files/A1", Fault::dropped());
  // A dropped fault sends no reply at all, so httplib returns an empty Result.
  auto dropped = client_.Get("/drive/v3/files/A1", auth_);
  EXPECT_FALSE(dropped);

  // A cut announces the whole length and sends only the first bytes.
  fake_.fail("GET", "/drive/v3/files/A1", Fault::cut(2));
  // cut(2) announces five bytes and sends two; the check accepts either a failed Result or a body
  // that is not "hello".
  auto cut = client_.Get("/drive/v3/files/A1?alt=media", auth_);
  EXPECT_FALSE(cut && cut->body == "hello");

  // Each fault here was queued once, so the next read is whole.
  EXPECT_EQ(client_.Get("/drive/v3/files/A1?alt=media", auth_)->body, "hello");
}

// The log keeps the target exactly as sent: %2E%2E%2F stays encoded in both target and path, so
// the fake never resolves it into a parent directory.
TEST_F(FakeGoogleTest, LogsTheRawTargetHeadersAndBody) {
  client_.Patch("/drive/v3/files/%2E%2E%2FX?supportsAllDrives=true", auth_, R"({"trashed":true})",
                "application/json");
  const auto log = fake_.requests("PATCH", "/drive/v3/files/*");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/drive/v3/files/%2E%2E%2FX?supportsAllDrives=true");
  EXPECT_EQ(log[0].path, "/drive/v3/files/%2E%2E%2FX");
  EXPECT_EQ(log[0].body, R"({"trashed":true})");
  // Header lookup ignores case; server-side headers such as REMOTE_ADDR are not recorded.
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok-1");
  EXPECT_FALSE(log[0].header("REMOTE_ADDR"));

  // /_log needs no token and is logged before it answers, so it counts itself: the PATCH plus this
  // read make 2.
  auto debug = client_.Get("/_log");
  ASSERT_TRUE(debug);
  EXPECT_EQ(Json::parse(debug->body).size(), 2u);  // the PATCH and this read
}

TEST(FakeGoogleHelpers, GlobAndFieldSelection) {
  // A * matches across slashes, but the slash before it is literal, so the bare folder path does
  // not match.
  EXPECT_TRUE(glob_match("/drive/v3/files/*", "/drive/v3/files/a/b"));
  EXPECT_TRUE(glob_match("*x*y", "axxby"));
  EXPECT_FALSE(glob_match("/drive/v3/files/*", "/drive/v3/files"));
  EXPECT_TRUE(glob_match("/a", "/a"));
  const Json v = Json::parse(R"({"a":1,"b":{"c":2,"d":3},"files":[{"id":"x","n":1}],"z":0})");
  // select_fields takes a comma list: a/b keeps one nested key, files(id) trims each array
  // element, and "*" returns the value unchanged.
  EXPECT_EQ(select_fields(v, "a,b/c,files(id)"),
            Json::parse(R"({"a":1,"b":{"c":2},"files":[{"id":"x"}]})"));
  EXPECT_EQ(select_fields(v, "*"), v);
}

// The standalone server prints its port and serves the same fake until it is
// told to stop.
TEST(FakeGoogleBinary, PrintsItsPortAndServesScriptedFaults) {
  // A pipe captures the child's stdout: its write end is dup2'd onto fd 1 and its read end is
  // closed in the child.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // As used here, the --fail spec makes PATCH on any file answer 503 twice; --file seeds F1 named
  // a.txt, and --token accepts T1.
  const char* argv[] = {BRIMVALE_FAKE_GOOGLE_PATH, "--token", "T1", "--file", "F1=a.txt",
                        "--fail", "PATCH /drive/v3/files/*=503x2", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent closed its own write end, so fscanf sees end of file rather than blocking if the
  // child dies before it prints the port.
  FILE* f = ::fdopen(out[0], "r");
  int port = 0;
  ASSERT_EQ(std::fscanf(f, "%d", &port), 1);
  std::fclose(f);

  httplib::Client client("127.0.0.1", port);
  const httplib::Headers auth = {{"Authorization", "Bearer T1"}};
  // The two scripted 503s are spent on the first two PATCHes; the third PATCH trashes F1 and
  // returns its metadata.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client.Patch("/drive/v3/files/F1", auth, "{}", "application/json")->status, 503);
  }
  auto ok = client.Patch("/drive/v3/files/F1", auth, R"({"trashed":true})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Json::parse(ok->body)["name"], "a.txt");
  EXPECT_EQ(Json::parse(client.Get("/_files")->body)[0]["trashed"], true);
  // Five requests in all: the two refused PATCHes, the successful one, /_files, and /_log itself,
  // so faulted requests are logged too.
  EXPECT_EQ(Json::parse(client.Get("/_log")->body).size(), 5u);  // with /_files and itself

  ::kill(pid, SIGTERM);
  // The binary must exit normally with status 0 on SIGTERM; waitpid also reaps the child.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace brimvale::fakes
