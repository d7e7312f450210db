// The pieces of share_set: the request's two JSON forms, the address rules
// and their order, and one invitation's request on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/share/share_set.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;

std::string read_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto req = json::read<ShareReq>(*v);
  return req ? std::string("ok") : req.error().text();
}

TEST(ShareReqReader, TakesAnObjectByKeyOrAListOfSix) {
  auto v = json::parse(R"({"emails":["a@b.vn"],"restrict":false,"other":1})");
  auto req = json::read<ShareReq>(*v);
  ASSERT_TRUE(req.has_value());
  EXPECT_FALSE(req->link.has_value());
  EXPECT_EQ(req->emails, std::vector<std::string>{"a@b.vn"});
  EXPECT_EQ(req->role, "");
  EXPECT_FALSE(req->notify);
  EXPECT_EQ(req->restrict, std::optional<bool>(false));

  v = json::parse(R"(["",["x@y.vn"],"writer",true,"chào",null])");
  req = json::read<ShareReq>(*v);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->link, std::optional<std::string>(""));
  EXPECT_EQ(req->role, "writer");
  EXPECT_TRUE(req->notify);
  EXPECT_EQ(req->msg, "chào");
  EXPECT_FALSE(req->restrict.has_value());

  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"link":"reader","link":""})", "duplicate field `link`"},
           {R"({"emails":null})", "invalid type: null, expected a sequence"},
           {R"({"emails":["a",1]})", "invalid type: integer `1`, expected a string"},
           {R"({"role":null})", "invalid type: null, expected a string"},
           {R"({"notify":"yes"})", "invalid type: string \"yes\", expected a boolean"},
           {R"({"restrict":1})", "invalid type: integer `1`, expected a boolean"},
           {"[]", "invalid length 0, expected struct ShareReq with 6 elements"},
           {R"([null,[],"",false,""])", "invalid length 5, expected struct ShareReq with 6 elements"},
           {R"([null,[],"",false,"",null,1])", "invalid length 7, expected fewer elements in array"},
           {R"("reader")", "invalid type: string \"reader\", expected struct ShareReq"},
           {"null", "invalid type: null, expected struct ShareReq"},
       }) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(ShareAddresses, AreTrimmedLowerCasedAndBlanksDropped) {
  EXPECT_EQ(normalize_emails({"  Lan.Nguyen@Example.VN \t", "", "   ", "\u00A0ĐỨC@x.vn", "a@b.vn", "a@b.vn"}),
            (std::vector<std::string>{"lan.nguyen@example.vn", "đức@x.vn", "a@b.vn", "a@b.vn"}));
}

TEST(ShareAddresses, FollowTheAddressRule) {
  const std::string domain = "@example.vn";  // 11 bytes
  struct Case {
    std::string address;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"lan@example.vn", true},
      {"lan@a@b.vn", true},  // a second "@" inside the domain part passes
      {"lan@examplevn", false},
      {"@example.vn", false},
      {"lan@.example.vn", false},
      {"lan@example.vn.", false},
      {"lan@", false},
      {"lan", false},
      {"l an@example.vn", false},
      {"lan@example.vn,an@x.vn", true},  // nothing else is tested
      {"lan@example.vn; an@x.vn", false},
      {"lan@example.vn\nan@x.vn", false},
      {"lan\u3000@example.vn", false},
      {std::string(243, 'a') + domain, true},   // 254 bytes
      {std::string(244, 'a') + domain, false},  // 255 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(check_email(c.address), c.valid) << c.address;
}

TEST(ShareChecks, RefuseInTheirOrderBeforeAnythingIsSent) {
  auto text = [](std::vector<std::string> ids, ShareReq req) {
    auto r = check_share_request(ids, req);
    return r ? fmt::format("{} invitations", r->size()) : r.error().text();
  };
  const std::vector<std::string> one = {"F1"};
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(fmt::format("p{}@x.vn", i));
  std::vector<std::string> fifty_one(sixty.begin(), sixty.begin() + 51);
  std::vector<std::string> fifty_and_blank(sixty.begin(), sixty.begin() + 50);
  fifty_and_blank.insert(fifty_and_blank.begin() + 7, "  ");
  std::vector<std::string> third_bad = sixty;
  third_bad[2] = "  Bad Address@x.vn ";

  EXPECT_EQ(text({}, {}), "Hãy chọn ít nhất một mục");
  EXPECT_EQ(text(std::vector<std::string>(501, "F"), {}), "Mỗi lần chỉ xử lý tối đa 500 mục");
  EXPECT_EQ(text(std::vector<std::string>(500, "F"), {}), "0 invitations");
  EXPECT_EQ(text(one, {.emails = fifty_one}), "Mỗi lần mời tối đa 50 email");
  EXPECT_EQ(text(one, {.emails = fifty_and_blank}), "50 invitations");
  EXPECT_EQ(text(one, {.emails = third_bad}), "Email không hợp lệ: bad address@x.vn");
  // The invitation role is refused once, up front, only when someone is invited.
  EXPECT_EQ(text(one, {.emails = {"a@x.vn"}, .role = "Writer"}), "Quyền không hợp lệ: Writer");
  EXPECT_EQ(text(one, {.emails = {"bad"}, .role = "Writer"}), "Email không hợp lệ: bad");
  EXPECT_EQ(text(one, {.role = "Writer"}), "0 invitations");
  EXPECT_EQ(text(one, {.emails = {"a@x.vn"}, .role = ""}), "1 invitations");
}

class InviteTest : public test::GoogleClientFixture {
 protected:
  InviteTest() { fake.put_file(DriveFile{.id = "F1", .meta = {{"name", "a.txt"}}}); }
  std::string invite(std::string_view role, bool notify, std::string_view msg) {
    fake.clear_log();
    auto r = invite_by_email(client, "F1", "lan@x.vn", role, notify, msg, CancelToken());
    if (!r) return "error: " + r.error().text();
    const auto log = fake.log();
    return log.size() == 1 ? log[0].target + " " + log[0].body : "requests: " + std::to_string(log.size());
  }
};

TEST_F(InviteTest, OneRequestWithTheNotificationAndItsMessage) {
  const std::string base = "/drive/v3/files/F1/permissions?supportsAllDrives=true&sendNotificationEmail=";
  EXPECT_EQ(invite("", false, "Xin chào"),
            base + R"(false {"emailAddress":"lan@x.vn","role":"reader","type":"user"})");
  EXPECT_EQ(invite("commenter", true, "  a &à-._~z\n"),
            base + R"(true&emailMessage=a%20%26%C3%A0-._~z {"emailAddress":"lan@x.vn","role":"commenter","type":"user"})");
  EXPECT_EQ(invite("writer", true, " \t "), base + R"(true {"emailAddress":"lan@x.vn","role":"writer","type":"user"})");
  EXPECT_EQ(invite("Writer", true, ""), "error: Quyền không hợp lệ: Writer");
  EXPECT_EQ(invite("owner", false, ""), "error: Quyền không hợp lệ: owner");
  EXPECT_EQ(fake.file("F1")->meta["permissions"].size(), 1u);
  EXPECT_EQ(fake.file("F1")->meta["permissions"][0]["role"], "writer");
}

}  // namespace
}  // namespace brimvale
