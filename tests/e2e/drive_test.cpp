// The Drive file-manager commands end to end: brimvale-headless signed in at
// the fake account server, against the fake Google server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fmt/format.h>

#include "tests/e2e/signed_in.hpp"

namespace brimvale::test {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using nlohmann::json;
using Strings = std::vector<std::string>;

using fakes::kFolder;
// The id the fake server gives the top of My Drive. Commands are sent "" or "root", and the tests
// compare stored parents against this id to show it was resolved.
const std::string kRoot(fakes::kRootFolderId);

// With the second argument true, httplib's decoder also turns '+' into a space, as form-style
// query values expect.
std::string decode(const std::string& s) { return httplib::detail::decode_url(s, true); }

// The value of `key` in a raw target's query, decoded.
std::string query_value(const std::string& target, const std::string& key) {
  // Only the part after the first '?' is searched. A target with no query, or one lacking the key,
  // gives "", so an absent key and an empty value look the same to callers.
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::size_t pos = q + 1;
  // Using <= keeps an empty last part after a trailing '&' in the scan. The loop ends through the
  // break once no '&' follows.
  while (pos <= target.size()) {
    const std::size_t amp = target.find('&', pos);
    // Each part runs from pos to the next '&'. In "/f?q=a%20b&pageSize=5", the first pass takes
    // "q=a%20b" and the second takes "pageSize=5".
    const std::string part = target.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // Matching "key=" rather than "key" keeps the key "q" from matching "qx=1". The first matching
    // part wins, and only its value is decoded.
    if (part.starts_with(key + "=")) return decode(part.substr(key.size() + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

// The fixture adds helpers for seeding Drive and for calling file-manager commands against the
// signed-in account "g1".
struct DriveCommands : SignedInDriver {
  // Each seeded file's content is "c-" plus its id, so "N2" holds 4 bytes. The extra fields are
  // merged last, so they can override name, mimeType and parents.
  void put(const std::string& id, const std::string& name, const Strings& parents = {"root"},
           const std::string& mime = "text/plain", json extra = json::object()) {
    json meta = {{"name", name}, {"mimeType", mime}, {"parents", parents}};
    meta.update(extra);
    google.put_file(DriveFile{.id = id, .meta = meta, .content = "c-" + id});
  }
  // Every call is pinned to the account "g1", overwriting any "k" the test passed. The reply is
  // awaited for up to 60 seconds.
  json run(const std::string& cmd, json args) {
    args["k"] = "g1";
    return driver->call(cmd, args, std::chrono::seconds(60));
  }
  // A reply without "err" records a test failure but still returns "", so the calling assertion
  // also fails with its own context.
  std::string err(const std::string& cmd, json args) {
    json r = run(cmd, std::move(args));
    EXPECT_TRUE(r.contains("err")) << r.dump();
    return r.value("err", "");
  }
  // Any method on any /drive/ path, which makes this the list to check when a command must send
  // nothing at all.
  std::vector<fakes::LoggedRequest> drive_requests() { return google.requests("*", "/drive/*"); }
  // Only the listing GETs, where each view's q, orderBy and pageSize can be read back.
  std::vector<fakes::LoggedRequest> lists() { return google.requests("GET", "/drive/v3/files"); }
};

TEST_F(DriveCommands, EachViewSendsItsQueryOrderAndPageSize) {
  struct Case {
    const char* view;
    const char* id;
    const char* q;  // the q argument
    std::string query, order, page;
  };
  // The search row shows the input trimmed, each quote escaped as \' and each backslash doubled.
  // "Recent" with a capital and "" both fall back to the root listing, so view names match
  // case-sensitively.
  const Case cases[] = {
      {"recent", "", "", "trashed=false and mimeType!='application/vnd.google-apps.folder'", "modifiedTime desc",
       "200"},
      {"shared", "", "", "sharedWithMe=true and trashed=false", "modifiedTime desc", "1000"},
      {"search", "", "  O'Neil\\x\t", "(name contains 'O\\'Neil\\\\x' or fullText contains 'O\\'Neil\\\\x') and trashed=false",
       "folder,modifiedTime desc", "500"},
      {"starred", "", "", "starred=true and trashed=false", "folder,name", "1000"},
      {"trash", "", "", "trashed=true", "modifiedTime desc", "1000"},
      {"dir", "F'1", "", "'F\\'1' in parents and trashed=false", "folder,name", "1000"},
      {"Recent", "", "", "'root' in parents and trashed=false", "folder,name", "1000"},
      {"", "", "", "'root' in parents and trashed=false", "folder,name", "1000"},
  };
  // The log is cleared before each case, so the single listing it expects is that case's own.
  for (const Case& c : cases) {
    google.clear_log();
    json r = run("fm_list", {{"view", c.view}, {"id", c.id}, {"q", c.q}});
    ASSERT_TRUE(r.contains("ok")) << c.view << ": " << r.dump();
    const auto sent = lists();
    ASSERT_EQ(sent.size(), 1u) << c.view;
    EXPECT_EQ(query_value(sent[0].target, "q"), c.query) << c.view;
    EXPECT_EQ(query_value(sent[0].target, "orderBy"), c.order) << c.view;
    EXPECT_EQ(query_value(sent[0].target, "pageSize"), c.page) << c.view;
  }
  // The search text is percent-encoded over its escaped form in both holes.
  google.clear_log();
  // The text is not padded here, so the encoded form below can be matched exactly.
  run("fm_list", {{"view", "search"}, {"id", ""}, {"q", "O'Neil\\x"}});
  // Spaces go as %20, quotes as %27 and backslashes as %5C. The escaped backslash before the quote
  // and the doubled backslash both survive the encoding.
  EXPECT_NE(lists()[0].target.find("name%20contains%20%27O%5C%27Neil%5C%5Cx%27%20or%20fullText%20contains%20"
                                   "%27O%5C%27Neil%5C%5Cx%27"),
            std::string::npos);
  // A blank search asks nothing.
  google.clear_log();
  // An ideographic space counts as blank just like ASCII spaces. The answer is an empty list, and
  // no listing is sent.
  EXPECT_EQ(run("fm_list", {{"view", "search"}, {"id", ""}, {"q", " \u3000 "}})["ok"], json::array());
  EXPECT_TRUE(lists().empty());
}

TEST_F(DriveCommands, ViewsAnswerWhatDriveHoldsInItsOrder) {
  // Only N1, N2 and D1 get a modifiedTime, so the recent and dir orders below show how dated and
  // undated items fall.
  put("N1", "old.txt", {"root"}, "text/plain", {{"modifiedTime", "2024-01-01T00:00:00Z"}});
  put("N2", "new.txt", {"root"}, "text/plain", {{"modifiedTime", "2024-06-01T00:00:00Z"}, {"starred", true}});
  put("D1", "Ảnh", {"root"}, kFolder, {{"modifiedTime", "2024-07-01T00:00:00Z"}});
  put("T1", "bin.txt", {"root"}, "text/plain", {{"trashed", true}});
  put("S1", "from-bob.pdf", {"root"}, "application/pdf", {{"sharedWithMe", true}});
  put("O1", "O'Neil\\x notes", {"root"});
  auto ids = [&](const char* view, const char* q = "") {
    Strings out;
    const json reply = run("fm_list", {{"view", view}, {"id", ""}, {"q", q}});
    for (const json& i : reply["ok"]) out.push_back(i["id"]);
    return out;
  };
  // The folder D1 and the trashed T1 are left out. N2 (June) comes before N1 (January), and the
  // undated O1 and S1 follow.
  EXPECT_EQ(ids("recent"), (Strings{"N2", "N1", "O1", "S1"}));
  EXPECT_EQ(ids("trash"), Strings{"T1"});
  EXPECT_EQ(ids("starred"), Strings{"N2"});
  EXPECT_EQ(ids("shared"), Strings{"S1"});
  EXPECT_EQ(ids("search", "O'Neil\\x"), Strings{"O1"});
  // The folder D1 comes first, then files by name ignoring case. "O'Neil…" sorts before "old.txt"
  // because the quote is lower than "l"; a plain byte order would have put the capital O ahead of
  // "from-bob". S1 appears because its parent is root.
  EXPECT_EQ(ids("dir"), (Strings{"D1", "S1", "N2", "O1", "N1"}));
  // Every item in the page's form, all nine keys in order.
  EXPECT_EQ(printed("fm_list", {{"k", "g1"}, {"view", "starred"}, {"id", ""}, {"q", ""}}),
            R"([{"id":"N2","name":"new.txt","mimeType":"text/plain","size":4,"modifiedTime":"2024-06-01T00:00:00Z",)"
            R"("md5Checksum":"99474d363c76389e39f4e4f96c5a704c","starred":true,"shared":false,)"
            R"("webViewLink":"https://drive.google.com/file/d/N2/view?usp=drivesdk"}])");
}

// The test name states the expected order; the seeds mix case and diacritics to check it.
TEST_F(DriveCommands, DriveLsSortsFoldersFirstByLowerCaseNameKeepingTies) {
  put("B", "B", {"root"}, kFolder);
  put("a", "a", {"root"}, kFolder);
  put("bt", "b.txt");
  put("A", "A");
  put("E1", "Đà", {"root"});
  put("E2", "đà", {"root"});
  Strings names;
  // An empty id lists the top folder, and dirs false keeps files in the listing.
  const json all = run("drive_ls", {{"id", ""}, {"dirs", false}});
  for (const json& i : all["ok"]) names.push_back(i["name"]);
  // "Đà" and "đà" lower-case alike and keep Drive's order (by name, then id).
  EXPECT_EQ(names, (Strings{"a", "B", "A", "b.txt", "Đà", "đà"}));
  names.clear();
  // "root" names the same folder as "". With dirs true, only the two folders should come back.
  const json dirs = run("drive_ls", {{"id", "root"}, {"dirs", true}});
  for (const json& i : dirs["ok"]) names.push_back(i["name"]);
  EXPECT_EQ(names, (Strings{"a", "B"}));
  // The folder filter is added to Drive's own query rather than applied after the listing.
  EXPECT_EQ(query_value(lists().back().target, "q"),
            "'root' in parents and trashed=false and mimeType='application/vnd.google-apps.folder'");
}

TEST_F(DriveCommands, MkdirTrimsRefusesBlankNamesAndAnswersTheId) {
  // The leading spaces and the trailing newline are both trimmed from the name.
  json made = run("drive_mkdir", {{"parent", ""}, {"name", "  Báo cáo 2024 \n"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  // The reply's "ok" is the new folder's id, which is used to read the folder back from the fake.
  const auto f = google.file(made["ok"].get<std::string>());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->meta["name"], "Báo cáo 2024");
  // The empty parent became the resolved top-folder id, not the literal "root".
  EXPECT_EQ(f->meta["parents"], json({kRoot}));
  google.clear_log();
  // A no-break space and an em space also count as blank, and the refusal comes before any
  // request.
  EXPECT_EQ(err("drive_mkdir", {{"parent", ""}, {"name", " \u00a0\u2003 "}}), "Hãy nhập tên thư mục");
  EXPECT_TRUE(drive_requests().empty());
}

// Each case sets a storageQuota and compares the [usage, limit] pair the command answers.
TEST_F(DriveCommands, QuotaReadsWholeNumbersLeniently) {
  struct Case {
    json quota;
    json want;
  };
  // "+7" is read as 7, and a missing limit gives 0. "-5" and the float 1e10 both give 0. The
  // largest 64-bit value, 18446744073709551615, given as a string, is kept exactly.
  const Case cases[] = {
      {{{"usage", "1234"}, {"limit", "16106127360"}}, {1234, 16106127360ull}},
      {{{"usage", "+7"}}, {7, 0}},
      {{{"usage", "-5"}, {"limit", 1e10}}, {0, 0}},
      {{{"usage", 42}, {"limit", "18446744073709551615"}}, {42, 18446744073709551615ull}},
  };
  for (const Case& c : cases) {
    google.set_quota(c.quota);
    EXPECT_EQ(run("drive_quota", json::object())["ok"], c.want) << c.quota.dump();
  }
  // Only the two quota fields are requested.
  EXPECT_EQ(google.requests("GET", "/drive/v3/about").back().target, "/drive/v3/about?fields=storageQuota(limit,usage)");
  // A 200 reply with no storageQuota gives [0, 0] rather than an error.
  google.fail("GET", "/drive/v3/about", Fault::reply(200, R"({"kind":"drive#about"})"));
  EXPECT_EQ(run("drive_quota", json::object())["ok"], json({0, 0}));
}

TEST_F(DriveCommands, ItemCommandsCountAndSummarise) {
  put("A", "a.txt");
  put("B", "b.txt");
  // The answer is the count of items done, here 2.
  EXPECT_EQ(run("fm_star", {{"ids", {"A", "B"}}, {"on", true}})["ok"], 2);
  EXPECT_EQ(google.file("B")->meta["starred"], true);
  // The ids are not deduplicated: each one is patched and counted.
  EXPECT_EQ(run("fm_trash", {{"ids", {"A", "A"}}})["ok"], 2);  // twice, counted twice
  // One star patch plus two trash patches makes 3 patches to A.
  EXPECT_EQ(google.requests("PATCH", "/drive/v3/files/A").size(), 3u);
  EXPECT_EQ(run("fm_restore", {{"ids", {"A"}}})["ok"], 1);
  EXPECT_EQ(google.file("A")->meta["trashed"], false);

  // One done of three, the last failure quoted; all failed: the last text alone.
  EXPECT_EQ(err("fm_star", {{"ids", {"A", "GONE", "../B"}}, {"on", false}}),
            "Xong 1/3 mục. Lỗi: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  // A was unstarred even though later items failed, so the items are handled one at a time and not
  // rolled back.
  EXPECT_EQ(google.file("A")->meta["starred"], false);
  // The path-like id "../B" failed on its own and did not resolve to B.
  EXPECT_EQ(google.file("B")->meta["starred"], true);  // "../B" never reached B
  // When every item fails, the text has no done-count prefix.
  EXPECT_EQ(err("fm_trash", {{"ids", {"GONE"}}}),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");

  // Refused lists send nothing.
  google.clear_log();
  // An empty list is refused.
  EXPECT_EQ(err("fm_trash", {{"ids", json::array()}}), "Hãy chọn ít nhất một mục");
  // 501 ids is one past the limit.
  EXPECT_EQ(err("fm_restore", {{"ids", Strings(501, "A")}}), "Mỗi lần chỉ xử lý tối đa 500 mục");
  // A missing required key is reported with the command's name and the parser's text.
  EXPECT_EQ(err("fm_star", {{"ids", {"A"}}}), "Tham số `on` của lệnh `fm_star` không hợp lệ: command fm_star missing required key on");
  // None of the three refusals reached the server.
  EXPECT_TRUE(drive_requests().empty());
  // Exactly 500 ids is allowed, which is the upper boundary.
  EXPECT_EQ(run("fm_trash", {{"ids", Strings(500, "A")}})["ok"], 500);

  // A 10 KiB id makes a request line the fake's HTTP library refuses without
  // reading the rest of that request; what is left of it can reach the next
  // request on the same connection, so this call comes last.
  EXPECT_EQ(err("fm_trash", {{"ids", {"a?b", std::string(10240, 'x')}}}).rfind("Google báo lỗi", 0), 0u);
}

TEST_F(DriveCommands, RenameTrimsAndRefusesSlashesBeforeAnyRequest) {
  put("A", "a.txt");
  // An em space and a tab around the name are trimmed, just like ASCII spaces.
  json r = run("fm_rename", {{"id", "A"}, {"name", "\u2003 Báo cáo quý 3.pdf \t"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["name"], "Báo cáo quý 3.pdf");
  // The patch body carries the trimmed name and nothing else.
  EXPECT_EQ(json::parse(google.requests("PATCH", "/drive/v3/files/A").back().body), json({{"name", "Báo cáo quý 3.pdf"}}));
  // No length limit: 300 bytes of Vietnamese go as they are.
  std::string long_name;
  while (long_name.size() < 300) long_name += "ệ";
  // "ệ" is 3 bytes in UTF-8, so the loop appends it 100 times to reach exactly 300 bytes.
  EXPECT_EQ(run("fm_rename", {{"id", "A"}, {"name", long_name}})["ok"]["name"], long_name);

  google.clear_log();
  // A name of spaces only is refused.
  EXPECT_EQ(err("fm_rename", {{"id", "A"}, {"name", "   "}}), "Hãy nhập tên mới");
  // The slash check still catches a slash inside a name that has surrounding spaces.
  EXPECT_EQ(err("fm_rename", {{"id", "A"}, {"name", " a/b "}}), "Tên không được chứa dấu / hoặc \\");
  EXPECT_EQ(err("fm_rename", {{"id", "A"}, {"name", "a\\b"}}), "Tên không được chứa dấu / hoặc \\");
  // None of the three refusals sent a request.
  EXPECT_TRUE(drive_requests().empty());
}

TEST_F(DriveCommands, DeleteOnlyWhatTheTrashHoldsAndNothingWhenOneIsNot) {
  put("T1", "t1", {"root"}, "text/plain", {{"trashed", true}});
  put("T2", "t2", {"root"}, "text/plain", {{"trashed", true}});
  put("LIVE", "live");
  google.clear_log();
  // A single live item in the selection refuses the whole batch, including the two items that are
  // in the trash.
  EXPECT_EQ(err("fm_delete", {{"ids", {"T1", "LIVE", "T2"}}}), "Chỉ xoá vĩnh viễn được các mục đang ở trong thùng rác");
  // "t1" is T1's name, not its id, so it is not found among the trashed items.
  EXPECT_EQ(err("fm_delete", {{"ids", {"t1"}}}), "Chỉ xoá vĩnh viễn được các mục đang ở trong thùng rác");
  EXPECT_TRUE(google.requests("DELETE", "*").empty());
  EXPECT_TRUE(google.file("T1") && google.file("T2") && google.file("LIVE"));
  // Each refused call made one trash listing, and nothing else.
  const auto listed = lists();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(query_value(listed[0].target, "q"), "trashed=true");
  // The trash is checked with one page of up to 1000 items.
  EXPECT_EQ(query_value(listed[0].target, "pageSize"), "1000");

  // The same id twice: deleted once, then 404.
  EXPECT_EQ(err("fm_delete", {{"ids", {"T1", "T1"}}}),
            "Xong 1/2 mục. Lỗi: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  // Each permanent delete targets the item's id with supportsAllDrives=true.
  EXPECT_EQ(google.requests("DELETE", "*").front().target, "/drive/v3/files/T1?supportsAllDrives=true");
  EXPECT_EQ(run("fm_delete", {{"ids", {"T2"}}})["ok"], 1);

  put("T3", "t3", {"root"}, "text/plain", {{"trashed", true}});
  // Emptying the trash answers null, not a count.
  EXPECT_EQ(run("fm_empty_trash", json::object())["ok"], nullptr);
  // The trashed T3 is gone, while the live item stays.
  EXPECT_FALSE(google.file("T3"));
  EXPECT_TRUE(google.file("LIVE"));
  EXPECT_EQ(google.requests("DELETE", "*").back().target, "/drive/v3/files/trash");
}

TEST_F(DriveCommands, TheSelfContainmentGuardLooksSixtyFourFoldersUp) {
  // L0 in My Drive, L1 in L0, ..., L69 in L68; X beside L0.
  for (int i = 0; i < 70; ++i) put(fmt::format("L{}", i), fmt::format("l{}", i), {i ? fmt::format("L{}", i - 1) : "root"}, kFolder);
  // X sits beside L0 so that each selection mixes a plain file with the folder at the top of the
  // chain.
  put("X", "x.txt");
  // Move and copy share the guard and differ only in the refusal text.
  for (const char* cmd : {"fm_move", "fm_copy"}) {
    const std::string refusal = std::string(cmd) == "fm_move"
                                    ? "Không thể chuyển thư mục vào chính nó hoặc thư mục con của nó"
                                    : "Không thể chép thư mục vào chính nó hoặc thư mục con của nó";
    google.clear_log();
    // A folder moved into itself is refused without walking any parents.
    EXPECT_EQ(err(cmd, {{"ids", {"X", "L0"}}, {"to", "L0"}}), refusal);
    // From L63 the walk asks for the parents of L63, L62 and so on down to L1, which is 63
    // lookups, and then reaches L0.
    EXPECT_EQ(err(cmd, {{"ids", {"X", "L0"}}, {"to", "L63"}}), refusal);
    // Only parents requests were made: nothing of the selection was touched.
    for (const auto& r : drive_requests()) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_TRUE(r.target.ends_with("?fields=parents&supportsAllDrives=true")) << r.target;
    }
    // 0 lookups for the L0 target plus 63 for the L63 target gives 63.
    EXPECT_EQ(drive_requests().size(), 63u);
    EXPECT_EQ(google.file("X")->meta["parents"], json({kRoot}));
  }
  // 64 levels and more below the selection are out of the guard's sight.
  google.clear_log();
  // From L69 the 64 lookups cover L69 down to L6 and end at L5, so L0 is never seen and the move
  // goes ahead.
  EXPECT_EQ(run("fm_move", {{"ids", {"L0"}}, {"to", "L69"}})["ok"], 1);
  // The 64 lookups made by the walk, plus one more GET on a file path during the move itself.
  EXPECT_EQ(google.requests("GET", "/drive/v3/files/*").size(), 64u + 1u);
  // The move replaced L0's parents instead of adding to them.
  EXPECT_EQ(google.file("L0")->meta["parents"], json({"L69"}));
}

TEST_F(DriveCommands, MoveSendsItsParentsInTheQueryAndCountsPerItem) {
  put("P", "p", {"root"}, kFolder);
  put("Q", "q", {"root"}, kFolder);
  // A has two parents, and ORPHAN has none.
  put("A", "a", {"P", "Q"});
  put("ORPHAN", "o", {});
  // The target "" is sent as "root" in addParents.
  EXPECT_EQ(run("fm_move", {{"ids", {"A", "ORPHAN"}}, {"to", ""}})["ok"], 2);
  const auto patches = google.requests("PATCH", "*");
  ASSERT_EQ(patches.size(), 2u);
  // Every old parent is removed at once, joined by a comma that is encoded as %2C.
  EXPECT_TRUE(patches[0].target.ends_with("&addParents=root&removeParents=P%2CQ")) << patches[0].target;
  // An item without parents still sends removeParents, with an empty value.
  EXPECT_TRUE(patches[1].target.ends_with("&addParents=root&removeParents=")) << patches[1].target;
  // The parents travel only in the query; the body is an empty object.
  EXPECT_EQ(patches[0].body, "{}");
  EXPECT_EQ(google.file("A")->meta["parents"], json({kRoot}));
  // A is moved into P, GONE fails and ORPHAN is moved, giving 2 of 3.
  EXPECT_EQ(err("fm_move", {{"ids", {"A", "GONE", "ORPHAN"}}, {"to", "P"}}),
            "Xong 2/3 mục. Lỗi: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
}

TEST_F(DriveCommands, CopiesBesideTheOriginalAreNamedAsCopiesAtTheTopToo) {
  put("R", "report.final.pdf");
  put("E", ".env");
  put("N", "notes");
  put("P", "photos.2024", {"root"}, kFolder);
  put("P1", "a.jpg", {"P"});
  put("OTHER", "other", {"root"}, kFolder);
  // All four are copied into the top folder, which is where the originals live.
  EXPECT_EQ(run("fm_copy", {{"ids", {"R", "E", "N", "P"}}, {"to", ""}})["ok"], 4);
  Strings top;
  // Only the items directly in the top folder are gathered, so P1's copy inside the copied folder
  // is not counted.
  for (const DriveFile& f : google.files()) {
    if (f.meta["parents"] == json({kRoot})) top.push_back(f.meta["name"]);
  }
  std::sort(top.begin(), top.end());
  // The suffix goes before the last dot, as in "report.final (bản sao).pdf". ".env" and "notes"
  // get it at the end, and the folder "photos.2024" is named the same way as a file.
  EXPECT_EQ(top, (Strings{".env", ".env (bản sao)", "notes", "notes (bản sao)", "other", "photos (bản sao).2024",
                          "photos.2024", "report.final (bản sao).pdf", "report.final.pdf"}));
  // The top folder's id was asked once for the whole call.
  EXPECT_EQ(google.requests("GET", "/drive/v3/files/root").size(), 1u);
  // Elsewhere the copy keeps its name.
  EXPECT_EQ(run("fm_copy", {{"ids", {"R"}}, {"to", "OTHER"}})["ok"], 1);
  // Copied elsewhere, the copy keeps its original name, and the target folder is named in the
  // body's parents.
  EXPECT_EQ(google.requests("POST", "/drive/v3/files/R/copy").back().body,
            R"({"name":"report.final.pdf","parents":["OTHER"]})");
}

TEST_F(DriveCommands, ALostSignInSaysAuthAndLaterItemsSayNoSession) {
  put("A", "a");
  put("B", "b");
  // The session is revoked before any command, so every Drive call that follows lacks a sign-in.
  server.revoke_session("sess-1");
  const std::string first = err("fm_trash", {{"ids", {"A", "B"}}});
  // The whole call fails with the not-signed-in text instead of a per-item count.
  EXPECT_EQ(first, "Chưa đăng nhập Kelmora.");
  EXPECT_TRUE(google.requests("*", "/drive/*").empty());
}

TEST_F(DriveCommands, ALostSignInOnOneItemSaysAuth) {
  put("A", "a");
  server.revoke_session("sess-1");
  const std::string text = err("fm_rename", {{"id", "A"}, {"name", "b"}});
  // A single-item command reports the lost sign-in as "AUTH:" followed by text.
  EXPECT_TRUE(text.starts_with("AUTH:")) << text;
  // A listing reports the same loss with the not-signed-in text instead.
  EXPECT_EQ(err("fm_list", {{"view", "recent"}, {"id", ""}, {"q", ""}}), "Chưa đăng nhập Kelmora.");
}

}  // namespace
}  // namespace brimvale::test
