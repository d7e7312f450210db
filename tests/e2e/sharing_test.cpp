// The sharing dialog's commands end to end: brimvale-headless, signed in,
// against the fake Drive. What reached Drive is read from the fake's log and
// its permission lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/signed_in.hpp"

namespace brimvale::test {
namespace {

using fakes::DriveFile;
using nlohmann::json;

// Every file starts with this owner permission alone; the last test compares against it to show
// nothing was added.
const json kOwner = {{"id", "p-own"}, {"type", "user"}, {"role", "owner"}, {"emailAddress", "lan@gmail.test"},
                     {"displayName", "Lan"}};

class SharingE2E : public SignedInDriver {
 protected:
  // Three files F1 to F3 are set up; the log is cleared afterwards so each test sees only its own
  // requests.
  SharingE2E() {
    for (const char* id : {"F1", "F2", "F3"}) {
      google.put_file(DriveFile{.id = id,
                                .meta = {{"name", std::string("tệp ") + id},
                                         {"webViewLink", std::string("https://drive.test/") + id},
                                         {"permissions", json::array({kOwner})}}});
    }
    google.clear_log();
  }
  json perms(const std::string& id) const { return google.file(id)->meta["permissions"]; }
  // "METHOD target body" of every request that changes something.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : google.log()) {
      // The body is appended even when empty, which leaves the trailing space seen in the expected
      // DELETE line.
      if (r.method != "GET") out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }
  // Sends share_set with account key "g1" and returns the printed reply, which starts with "err: "
  // on failure.
  std::string share_set(const json& ids, const json& rq) { return printed("share_set", {{"k", "g1"}, {"ids", ids}, {"rq", rq}}); }
};

TEST_F(SharingE2E, ShareInfoAndAChangeOfOnePermission) {
  // Fields absent from the fake's data come back filled: anyone is "" when there is no anyone
  // permission, and each permission gets "domain":"".
  EXPECT_EQ(printed("share_info", {{"k", "g1"}, {"id", "F1"}}),
            R"({"id":"F1","name":"tệp F1","link":"https://drive.test/F1","anyone":"","restrict":false,"can_share":true,)"
            R"("perms":[{"id":"p-own","type":"user","role":"owner","emailAddress":"lan@gmail.test","displayName":"Lan","domain":""}]})");
  // share_info costs a single request.
  EXPECT_EQ(google.log().size(), 1u);

  // Link access for anyone as commenter, then changed and removed through share_perm.
  EXPECT_TRUE(share_set({"F1"}, {{"link", "commenter"}}).starts_with("[{"));
  // The reply to share_perm is the file's info read again, now showing the anyone permission as
  // writer.
  const std::string info = printed("share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", "anyoneWithLink"}, {"role", "writer"}});
  EXPECT_NE(info.find(R"("anyone":"writer")"), std::string::npos) << info;
  google.clear_log();
  // An empty role deletes the permission, and only the DELETE is sent as a write.
  const std::string removed = printed("share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", "anyoneWithLink"}, {"role", ""}});
  EXPECT_NE(removed.find(R"("anyone":"")"), std::string::npos) << removed;
  EXPECT_EQ(removed.find("anyoneWithLink"), std::string::npos) << removed;
  EXPECT_EQ(writes(), std::vector<std::string>{"DELETE /drive/v3/files/F1/permissions/anyoneWithLink?supportsAllDrives=true "});

  // Refused roles send nothing; a failed change reads nothing afterwards.
  google.clear_log();
  // Roles are matched exactly, without trimming or case folding, and are refused before any
  // request is sent.
  for (const char* role : {"owner", " reader", "Reader"}) {
    EXPECT_EQ(printed("share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", "p-own"}, {"role", role}}),
              std::string("err: Quyền không hợp lệ: ") + role);
  }
  EXPECT_TRUE(google.log().empty());
  // A failed change costs one request; no read of the info follows it.
  EXPECT_EQ(printed("share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", "p-gone"}, {"role", "reader"}}),
            "err: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  EXPECT_EQ(google.log().size(), 1u);
  EXPECT_EQ(printed("share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", "p-own"}}),
            "err: Tham số `role` của lệnh `share_perm` không hợp lệ: command share_perm missing required key role");
}

TEST_F(SharingE2E, ShareSetSendsItsStepsInOrderByteForByte) {
  // Emails are trimmed and lowercased with blanks dropped; the message is trimmed and
  // percent-encoded into the query.
  const std::string reply = share_set({"F1"}, {{"link", "reader"},
                                               {"emails", {"  An@Example.VN ", "", " \t"}},
                                               {"role", "commenter"},
                                               {"notify", true},
                                               {"msg", " a &à "},
                                               {"restrict", true}});
  EXPECT_EQ(reply, R"([{"id":"F1","link":"https://drive.test/F1","err":""}])");
  // The order is the anyone-with-link permission first, then the user invitation, then the PATCH
  // for the copy restriction.
  EXPECT_EQ(writes(),
            (std::vector<std::string>{
                R"(POST /drive/v3/files/F1/permissions?supportsAllDrives=true {"allowFileDiscovery":false,"role":"reader","type":"anyone"})",
                R"(POST /drive/v3/files/F1/permissions?supportsAllDrives=true&sendNotificationEmail=true&emailMessage=a%20%26%C3%A0 {"emailAddress":"an@example.vn","role":"commenter","type":"user"})",
                R"(PATCH /drive/v3/files/F1?supportsAllDrives=true&fields=id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2Cmd5Checksum%2Cstarred%2Cshared%2CwebViewLink {"copyRequiresWriterPermission":true})",
            }));
  EXPECT_EQ(google.file("F1")->meta["copyRequiresWriterPermission"], true);
  // Owner, anyone and the invited user make three permissions.
  EXPECT_EQ(perms("F1").size(), 3u);

  // Without a link, a restriction or a notification, only the link is read.
  google.clear_log();
  // A repeated id is handled twice and gets one result each; without notify the query carries
  // sendNotificationEmail=false, the message is not sent, and the role defaults to reader.
  EXPECT_EQ(share_set({"F2", "F2"}, {{"emails", {"b@x.vn"}}, {"msg", "not sent"}}),
            R"([{"id":"F2","link":"https://drive.test/F2","err":""},{"id":"F2","link":"https://drive.test/F2","err":""}])");
  EXPECT_EQ(writes(),
            std::vector<std::string>(2, R"(POST /drive/v3/files/F2/permissions?supportsAllDrives=true&sendNotificationEmail=false {"emailAddress":"b@x.vn","role":"reader","type":"user"})"));
  google.clear_log();
  // The request may also be given as a six-element array; with every field empty, no write is
  // made.
  EXPECT_EQ(share_set({"F3"}, json::array({nullptr, json::array(), "", false, "", nullptr})),
            R"([{"id":"F3","link":"https://drive.test/F3","err":""}])");
  EXPECT_TRUE(writes().empty());
}

TEST_F(SharingE2E, OneResultPerItemAndEveryItemFailingIsTheFirstText) {
  // An empty link means no link change; a failing item gets its error text and an empty link while
  // the others still succeed.
  EXPECT_EQ(share_set({"F1", "NOPE", "F3"}, {{"link", ""}, {"emails", {"c@x.vn"}}}),
            R"([{"id":"F1","link":"https://drive.test/F1","err":""},)"
            R"({"id":"NOPE","link":"","err":"Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền)."},)"
            R"({"id":"F3","link":"https://drive.test/F3","err":""}])");
  // When every item fails, the reply is the first item's error alone.
  EXPECT_EQ(share_set({"NOPE", "GONE"}, json::object()),
            "err: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  EXPECT_EQ(share_set({"F1"}, {{"link", "Reader"}}), "err: Quyền không hợp lệ: Reader");

  // A lost sign-in reaches the page as one.
  server.revoke_session("sess-1");
  server.revoke_google_tokens();
  const std::string lost = share_set({"F1", "F2"}, json::object());
  EXPECT_TRUE(lost.starts_with("err: AUTH:")) << lost;
}

TEST_F(SharingE2E, RefusedRequestsTouchNoItem) {
  std::vector<std::string> fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("p" + std::to_string(i) + "@x.vn");
  // The address built from this is 244 + 11 = 255 characters long and is refused.
  const std::string long_local(244, 'a');
  struct Case {
    json ids;
    json rq;
    std::string text;
  };
  // Each case is refused with the given text: no ids, 501 ids over the 500 limit, bad roles, lists
  // packed into one email string, too long an address, 51 emails over the 50 limit and malformed
  // request shapes.
  const std::vector<Case> cases = {
      {json::array(), json::object(), "err: Hãy chọn ít nhất một mục"},
      {std::vector<std::string>(501, "F1"), json::object(), "err: Mỗi lần chỉ xử lý tối đa 500 mục"},
      {{"F1"}, {{"link", "reader"}, {"emails", {"a@x.vn"}}, {"role", "Writer"}}, "err: Quyền không hợp lệ: Writer"},
      {{"F1"}, {{"link", "reader"}, {"emails", {"a@x.vn, b@y.vn"}}}, "err: Email không hợp lệ: a@x.vn, b@y.vn"},
      {{"F1"}, {{"link", "reader"}, {"emails", {"a@x.vn\nb@y.vn"}}}, "err: Email không hợp lệ: a@x.vn\nb@y.vn"},
      {{"F1"}, {{"emails", {long_local + "@example.vn"}}}, "err: Email không hợp lệ: " + long_local + "@example.vn"},
      {{"F1"}, {{"link", "reader"}, {"emails", fifty_one}}, "err: Mỗi lần mời tối đa 50 email"},
      {{"F1"}, json::array({nullptr, json::array(), "", false, ""}),
       "err: Tham số `rq` của lệnh `share_set` không hợp lệ: invalid length 5, expected struct ShareReq with 6 elements"},
      {{"F1"}, {{"notify", 1}},
       "err: Tham số `rq` của lệnh `share_set` không hợp lệ: invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(share_set(c.ids, c.rq), c.text);
  }
  // A key given twice, as the page's text carries it (a JSON value cannot
  // hold it): refused, whichever of the two values is valid.
  const struct {
    const char* args;
    const char* text;
  } twice[] = {
      {R"({"k":"g1","ids":["F1"],"rq":{"link":"reader","link":"writer"}})",
       "Tham số `rq` của lệnh `share_set` không hợp lệ: duplicate field `link`"},
      {R"({"k":"g1","ids":["F1"],"rq":{"emails":["a@x.vn"],"role":"reader","notify":true,"notify":false}})",
       "Tham số `rq` của lệnh `share_set` không hợp lệ: duplicate field `notify`"},
      {R"({"k":"g1","ids":["F1"],"ids":["F2"],"rq":{"link":"reader"}})",
       "Tham số `ids` của lệnh `share_set` không hợp lệ: duplicate field `ids`"},
  };
  for (const auto& t : twice) {
    SCOPED_TRACE(t.args);
    // The reply is matched by this id and waited for up to 30 seconds; its err field has no "err:
    // " prefix because printed is not used here.
    const int id = driver->next_id();
    driver->send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"share_set","args":)" + t.args + "}");
    const std::optional<json> reply = driver->reply(id, std::chrono::seconds(30));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["err"], t.text);
  }
  // Nothing was sent, so no item was made public by a request refused later.
  EXPECT_TRUE(google.log().empty());
  EXPECT_EQ(perms("F1"), json::array({kOwner}));
}

}  // namespace
}  // namespace brimvale::test
