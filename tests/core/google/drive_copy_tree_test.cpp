// The server-side tree copy: request order depth first, counts, where the
// copies land, and how a failure stops it.
#include <gtest/gtest.h>

#include <httplib.h>

#include "core/google/copy_tree.hpp"
#include "core/google/meta.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

using fakes::kFolder;

class DriveCopyTree : public test::GoogleClientFixture {
 protected:
  DriveCopyTree() {
    put("DEST", "Đích", "root", kFolder);
  }
  void put(const std::string& id, const std::string& name, const std::string& parent,
           const std::string& mime = "text/plain", bool trashed = false) {
    fake.put_file(DriveFile{
        .id = id,
        .meta = {{"name", name}, {"mimeType", mime}, {"parents", {parent}}, {"trashed", trashed}},
        .content = "c-" + id});
  }
  Item item(const std::string& id) { return get_file(client, id, CancelToken()).value(); }
  // What each request did, in order: "list X", "mkdir NAME", "copy ID as NAME".
  Strings steps() {
    Strings out;
    for (const fakes::LoggedRequest& r : fake.log()) {
      if (r.method == "GET" && r.path == "/drive/v3/files") {
        const std::string q = httplib::detail::decode_url(r.target.substr(r.target.find("q=") + 2,
                                                                          r.target.find('&') - r.target.find("q=") - 2),
                                                          true);
        out.push_back("list " + q.substr(0, q.find(" in parents")));
      } else if (r.method == "POST" && r.path == "/drive/v3/files") {
        out.push_back("mkdir " + Json::parse(r.body)["name"].get<std::string>());
      } else if (r.method == "POST") {
        out.push_back("copy " + r.path.substr(16, r.path.size() - 21) + " as " +
                      Json::parse(r.body)["name"].get<std::string>());
      }
    }
    return out;
  }
  // Names of the files now in `parent`, sorted.
  Strings names_in(const std::string& parent) {
    Strings out;
    for (const DriveFile& f : fake.files()) {
      const Json p = f.meta.value("parents", Json::array());
      if (std::find(p.begin(), p.end(), Json(parent)) != p.end()) out.push_back(f.meta.value("name", ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string id_named(const std::string& name, const std::string& parent) {
    for (const DriveFile& f : fake.files()) {
      if (f.meta.value("name", "") == name && f.meta["parents"] == Json({parent})) return f.id;
    }
    return "";
  }

};

TEST_F(DriveCopyTree, AFileIsOneCopyRequest) {
  put("F1", "a.txt", "root");
  const Item f = item("F1");
  fake.clear_log();
  auto n = drive_copy_tree(client, f, "DEST", "a (bản sao).txt", CancelToken());
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 1u);
  const auto log = fake.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/drive/v3/files/F1/copy?fields=id&supportsAllDrives=true");
  EXPECT_EQ(log[0].body, R"({"name":"a (bản sao).txt","parents":["DEST"]})");
  EXPECT_EQ(names_in("DEST"), Strings{"a (bản sao).txt"});
}

TEST_F(DriveCopyTree, AFolderIsListedThenMadeThenFilledDepthFirst) {
  put("T", "Top", "root", kFolder);
  put("Z", "z.txt", "T");
  put("S", "sub", "T", kFolder);
  put("S1", "one", "S");
  put("S2", "two", "S");
  put("TR", "gone.txt", "T", "text/plain", true);
  put("E", "empty", "T", kFolder);
  const Item top = item("T");
  fake.clear_log();
  auto n = drive_copy_tree(client, top, "DEST", "Top copy", CancelToken());
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(steps(), (Strings{"list 'T'", "mkdir Top copy", "list 'E'", "mkdir empty", "list 'S'", "mkdir sub",
                              "copy S1 as one", "copy S2 as two", "copy Z as z.txt"}));
  const std::string copy = id_named("Top copy", "DEST");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(names_in(copy), (Strings{"empty", "sub", "z.txt"}));
  EXPECT_EQ(names_in(id_named("sub", copy)), (Strings{"one", "two"}));
  EXPECT_EQ(fake.file(id_named("one", id_named("sub", copy)))->content, "c-S1");

  // An empty folder: one listing, one creation, nothing counted.
  fake.clear_log();
  EXPECT_EQ(drive_copy_tree(client, item("E"), "DEST", "e2", CancelToken()).value(), 0u);
  EXPECT_EQ(steps(), (Strings{"list 'E'", "mkdir e2"}));
}

TEST_F(DriveCopyTree, TheFirstFailureStopsTheCopyAndIsReturnedUnchanged) {
  put("T", "Top", "root", kFolder);
  put("A", "a", "T");
  put("B", "b", "T");
  put("C", "c", "T");
  const Item top = item("T");

  fake.fail("POST", "/drive/v3/files/B/copy", Fault::reply(404));
  auto second = drive_copy_tree(client, top, "DEST", "Top", CancelToken());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), ErrorKind::fatal);
  EXPECT_EQ(names_in(id_named("Top", "DEST")), Strings{"a"});
  EXPECT_TRUE(fake.requests("POST", "/drive/v3/files/C/copy").empty());

  // A copy reply without an id, a creation reply without one.
  fake.fail("POST", "/drive/v3/files/A/copy", Fault::reply(200, R"({"kind":"drive#file"})"));
  EXPECT_EQ(drive_copy_tree(client, top, "DEST", "T2", CancelToken()).error().text(), "Không chép được a");
  fake.fail("POST", "/drive/v3/files", Fault::reply(200, "{}"));
  EXPECT_EQ(drive_copy_tree(client, top, "DEST", "T3", CancelToken()).error().text(),
            "Không tạo được thư mục T3");

  // A failed listing makes nothing.
  fake.clear_log();
  fake.fail("GET", "/drive/v3/files", Fault::reply(404));
  ASSERT_FALSE(drive_copy_tree(client, top, "DEST", "T4", CancelToken()).has_value());
  EXPECT_TRUE(fake.requests("POST", "*").empty());
}

TEST_F(DriveCopyTree, AFolderDriveListsInsideItselfIsCopiedOnceAndTheCopySaysSo) {
  // A inside itself; B and C inside each other. Before, each made folders
  // on Drive without end.
  auto folder = [&](const std::string& id, const std::string& name, Json parents) {
    fake.put_file(DriveFile{.id = id, .meta = {{"name", name}, {"mimeType", kFolder}, {"parents", std::move(parents)}}});
  };
  folder("A", "a", Json::array({"root", "A"}));
  put("A1", "one", "A");
  folder("B", "b", Json::array({"root", "C"}));
  folder("C", "c", Json::array({"B"}));
  put("C1", "two", "C");
  struct Case {
    const char* top;
    Strings steps;
    const char* error;
  } cases[] = {
      {"A", {"list 'A'", "mkdir A copy", "copy A1 as one"}, "Không chép hết A copy: bỏ qua thư mục a đã gặp ở chỗ khác"},
      {"B", {"list 'B'", "mkdir B copy", "list 'C'", "mkdir c", "copy C1 as two"},
       "Không chép hết B copy: bỏ qua thư mục b đã gặp ở chỗ khác"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const Item top = item(c.top);
    fake.clear_log();
    const std::string as = std::string(c.top) + " copy";
    auto n = drive_copy_tree(client, top, "DEST", as, CancelToken());
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().text(), c.error);
    EXPECT_EQ(steps(), c.steps);
    EXPECT_FALSE(id_named(as, "DEST").empty());
  }
}

TEST_F(DriveCopyTree, AFolderIdWithQuotesIsEscapedInItsListing) {
  put("we'ird\\id", "odd", "root", kFolder);
  put("K", "k", "we'ird\\id");
  auto n = drive_copy_tree(client, item("we'ird\\id"), "DEST", "odd", CancelToken());
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(steps().front(), "list 'we\\'ird\\\\id'");
}

}  // namespace
}  // namespace brimvale
