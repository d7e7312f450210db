// Drive permissions and link sharing against the fake: the requests on the
// wire (raw targets and bodies), the five cases of set_link_sharing, the
// listing reader over odd entries, and role checks that send nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/google/permissions.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using test::kPermissionListing;
using Json = nlohmann::json;


// The owner entry heads every list the tests build.
const Json kOwner = {{"kind", "drive#permission"}, {"id", "p-own"}, {"type", "user"}, {"role", "owner"},
                     {"emailAddress", "lan@example.test"}, {"displayName", "Lan"}};

// Builds an anyone permission of the given role with allowFileDiscovery false; the id varies so
// tests can tell several apart.
Json anyone(const std::string& id, const std::string& role) {
  return {{"kind", "drive#permission"}, {"id", id}, {"type", "anyone"}, {"role", role}, {"allowFileDiscovery", false}};
}

class PermissionsTest : public test::GoogleClientFixture {
 protected:
  // Each call replaces F1's whole metadata, so each case starts from its own permission list.
  void put(Json perms) {
    fake.put_file(DriveFile{.id = "F1", .meta = {{"name", "a.txt"}, {"permissions", std::move(perms)}}});
  }
  Json perms_now() const { return fake.file("F1")->meta["permissions"]; }
  // "METHOD target body" of every request after the listing.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : fake.log()) {
      if (r.method != "GET") out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }
};

// set_link_sharing first lists, then writes according to whether an anyone permission exists and
// whether the wanted role is empty, equal or different.
TEST_F(PermissionsTest, LinkSharingFollowsItsFiveCases) {
  const std::string del = "DELETE /drive/v3/files/F1/permissions/anyoneWithLink?supportsAllDrives=true ";
  const std::string patch = "PATCH /drive/v3/files/F1/permissions/anyoneWithLink?supportsAllDrives=true ";
  const std::string post = "POST /drive/v3/files/F1/permissions?supportsAllDrives=true ";
  struct Case {
    const char* name;
    bool has_link;
    const char* wanted;
    std::vector<std::string> writes;
    const char* role_after;  // the anyone role afterwards; "" = none
  };
  // Only the role goes in a PATCH; a POST sends type, role and allowFileDiscovery false as compact
  // JSON with sorted keys.
  const std::vector<Case> cases = {
      {"found, empty: removed", true, "", {del}, ""},
      {"found, same role: nothing", true, "reader", {}, "reader"},
      {"found, other role: changed", true, "writer", {patch + R"({"role":"writer"})"}, "writer"},
      {"none, empty: nothing", false, "", {}, ""},
      {"none, role: created", false, "commenter",
       {post + R"({"allowFileDiscovery":false,"role":"commenter","type":"anyone"})"}, "commenter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json perms = Json::array({kOwner});
    if (c.has_link) perms.push_back(anyone("anyoneWithLink", "reader"));
    put(perms);
    // The log is cleared after seeding, so the first target must be the permission listing and the
    // rest are set_link_sharing's own writes.
    fake.clear_log();

    ASSERT_TRUE(set_link_sharing(client, "F1", c.wanted, CancelToken()).has_value());
    const auto all = targets();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], kPermissionListing);
    EXPECT_EQ(writes(), c.writes);
    std::string role_after;
    // role_after stays empty when no anyone entry is left.
    for (const Json& p : perms_now()) {
      if (p["type"] == "anyone") role_after = p["role"];
    }
    EXPECT_EQ(role_after, c.role_after);
  }
}

// With two anyone entries, only the first (a1) is patched or deleted; a2 is left, so after the
// delete the list holds the owner and a2.
TEST_F(PermissionsTest, OnlyTheFirstAnyonePermissionCounts) {
  put(Json::array({kOwner, anyone("a1", "commenter"), anyone("a2", "reader")}));
  ASSERT_TRUE(set_link_sharing(client, "F1", "reader", CancelToken()).has_value());
  EXPECT_EQ(writes(), std::vector<std::string>{
                          R"(PATCH /drive/v3/files/F1/permissions/a1?supportsAllDrives=true {"role":"reader"})"});

  fake.clear_log();
  ASSERT_TRUE(set_link_sharing(client, "F1", "", CancelToken()).has_value());
  EXPECT_EQ(writes(), std::vector<std::string>{"DELETE /drive/v3/files/F1/permissions/a1?supportsAllDrives=true "});
  ASSERT_EQ(perms_now().size(), 2u);
  EXPECT_EQ(perms_now()[1]["id"], "a2");
}

TEST_F(PermissionsTest, RolesOutsideTheListAreRefusedBeforeAnyRequest) {
  put(Json::array({kOwner}));
  fake.clear_log();
  // Roles are matched exactly: a capital letter, owner, or surrounding spaces are refused with a
  // plain error that quotes the role.
  for (const char* role : {"Reader", "owner", " reader", "writer "}) {
    SCOPED_TRACE(role);
    auto linked = set_link_sharing(client, "F1", role, CancelToken());
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().text(), std::string("Quyền không hợp lệ: ") + role);
    EXPECT_EQ(linked.error().kind(), ErrorKind::plain);
    // update_permission checks roles the same way, and an empty role is refused rather than
    // treated as removal.
    auto updated = update_permission(client, "F1", "p-own", role, CancelToken());
    EXPECT_EQ(updated.error().text(), std::string("Quyền không hợp lệ: ") + role);
  }
  // Removal goes through delete_permission only.
  EXPECT_EQ(update_permission(client, "F1", "p-own", "", CancelToken()).error().text(), "Quyền không hợp lệ: ");
  // An empty log shows every refusal happened before any request.
  EXPECT_TRUE(fake.log().empty());
}

// Entries without an id, with a wrong-typed field, or that are not objects are dropped; an unknown
// role is kept; the deleted flag does not drop p4. That leaves kOwner, p2 and p4.
TEST_F(PermissionsTest, TheListingKeepsWhatReadsAsAPermission) {
  put(Json::array({
      kOwner,
      {{"type", "anyone"}, {"role", "reader"}},                     // no id: dropped
      {{"id", "p2"}, {"type", "user"}, {"role", "fileOrganizer"}},  // unknown role kept, texts empty
      {{"id", "p3"}, {"type", "user"}, {"displayName", 7}},         // wrong type: dropped
      {{"id", "p4"}, {"type", "domain"}, {"role", "reader"}, {"domain", "example.test"}, {"deleted", true}},
      "not an object",
  }));
  auto perms = list_permissions(client, "F1", CancelToken());
  ASSERT_TRUE(perms.has_value());
  ASSERT_EQ(perms->size(), 3u);
  // to_json writes id, type, role, emailAddress, displayName and domain in that order, with absent
  // texts as "".
  EXPECT_EQ(json::to_json((*perms)[0]).dump(),
            R"({"id":"p-own","type":"user","role":"owner","emailAddress":"lan@example.test","displayName":"Lan","domain":""})");
  EXPECT_EQ(json::to_json((*perms)[1]).dump(),
            R"({"id":"p2","type":"user","role":"fileOrganizer","emailAddress":"","displayName":"","domain":""})");
  EXPECT_EQ((*perms)[2].domain, "example.test");
  EXPECT_EQ(targets(), std::vector<std::string>{kPermissionListing});
}

TEST_F(PermissionsTest, AListThatCannotBeReadIsAnErrorAndChangesNothing) {
  // The link is on: a list that reads as empty must not make "stop sharing"
  // succeed with the link still on, nor a second link be created.
  put(Json::array({kOwner, anyone("anyoneWithLink", "reader")}));
  // Each body is served as a 200 listing it cannot read as permissions; for both stop-sharing and
  // set-writer the call fails on page 1 and sends no write.
  for (const char* body : {"{}", R"({"permissions":{"id":"x"}})", "[1,2]", "<html>busy</html>", ""}) {
    for (const char* role : {"", "writer"}) {
      SCOPED_TRACE(std::string(body) + " / role " + role);
      fake.clear_log();
      // The fault is used once, so each iteration scripts its own.
      fake.fail("GET", "/drive/v3/files/F1/permissions", Fault::reply(200, body));
      auto set = set_link_sharing(client, "F1", role, CancelToken());
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().text(),
                "Danh sách quyền chia sẻ trên Drive không đọc được: trang 1 không phải danh sách quyền");
      EXPECT_TRUE(writes().empty());
    }
  }
  EXPECT_EQ(perms_now().size(), 2u);
}

// 250 users then the link make 251 entries; the tokens pp~100 and pp~200 show three listing
// requests of 100 entries each.
TEST_F(PermissionsTest, EveryPageOfTheListIsRead) {
  // 250 people, then the link: the anyone permission is on page 3.
  Json perms = Json::array();
  for (int i = 0; i < 250; ++i) {
    perms.push_back({{"id", fmt::format("u{}", i)}, {"type", "user"}, {"role", "reader"},
                     {"emailAddress", fmt::format("u{}@example.test", i)}});
  }
  perms.push_back(anyone("anyoneWithLink", "reader"));
  put(perms);
  auto all = list_permissions(client, "F1", CancelToken());
  ASSERT_TRUE(all.has_value()) << all.error().text();
  EXPECT_EQ(all->size(), 251u);
  EXPECT_EQ(targets(), (std::vector<std::string>{kPermissionListing, std::string(kPermissionListing) + "&pageToken=pp~100",
                                                 std::string(kPermissionListing) + "&pageToken=pp~200"}));
  fake.clear_log();
  // The anyone entry found on page 3 is still the one deleted.
  ASSERT_TRUE(set_link_sharing(client, "F1", "", CancelToken()).has_value());
  EXPECT_EQ(writes(), std::vector<std::string>{"DELETE /drive/v3/files/F1/permissions/anyoneWithLink?supportsAllDrives=true "});
  EXPECT_EQ(perms_now().size(), 250u);

  // Pages that go round end the listing with a failure.
  fake.fail("GET", "/drive/v3/files/F1/permissions", Fault::reply(200, R"({"permissions":[],"nextPageToken":"a"})"), 3);
  auto looped = list_permissions(client, "F1", CancelToken());
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().text(), "Danh sách quyền chia sẻ trên Drive không đọc được: mã trang lặp lại ở trang 2");
}

// A missing file makes the listing 404, which becomes a fatal not-found error after exactly one
// request.
TEST_F(PermissionsTest, AFailedListingChangesNothing) {
  auto missing = set_link_sharing(client, "NOPE", "reader", CancelToken());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  EXPECT_TRUE(missing.error().is_fatal());
  EXPECT_EQ(fake.log().size(), 1u);

  put(Json::array({kOwner, anyone("anyoneWithLink", "reader")}));
  fake.clear_log();
  // With 500 on every listing, set_link_sharing fails with Google's status and message, sends no
  // write, and both permissions remain.
  fake.fail("GET", "/drive/v3/files/F1/permissions", Fault::reply(500), 6);
  auto down = set_link_sharing(client, "F1", "", CancelToken());
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().text(), "Google báo lỗi 500: Internal Error");
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(perms_now().size(), 2u);
}

// Deleting or updating an unknown permission id fails, the delete with a fatal not-found; existing
// ids are updated and removed normally.
TEST_F(PermissionsTest, ChangingOrRemovingAGonePermissionIsFinal) {
  put(Json::array({kOwner}));
  auto gone = delete_permission(client, "F1", "p-x", CancelToken());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().is_fatal());
  EXPECT_EQ(gone.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  EXPECT_FALSE(update_permission(client, "F1", "p-x", "reader", CancelToken()).has_value());

  ASSERT_TRUE(update_permission(client, "F1", "p-own", "writer", CancelToken()).has_value());
  EXPECT_EQ(perms_now()[0]["role"], "writer");
  ASSERT_TRUE(delete_permission(client, "F1", "p-own", CancelToken()).has_value());
  EXPECT_TRUE(perms_now().empty());
}

// The id goes out percent-encoded, dots and slashes included, so "../../F1" stays one segment; the
// fake finds no such permission and F1 survives.
TEST_F(PermissionsTest, IdsTravelAsOnePathSegment) {
  put(Json::array({kOwner}));
  EXPECT_FALSE(delete_permission(client, "F1", "../../F1", CancelToken()).has_value());
  EXPECT_EQ(targets().back(), "DELETE /drive/v3/files/F1/permissions/%2E%2E%2F%2E%2E%2FF1?supportsAllDrives=true");
  EXPECT_TRUE(fake.file("F1").has_value());
}

}  // namespace
}  // namespace brimvale
