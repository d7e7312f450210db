// The share step against the fake Drive: texts and role words, links written
// by position, the strict order of its requests, failures only in the log,
// and `shared` set only after a success.
#include "core/jobs/upload_share.hpp"

#include <gtest/gtest.h>

#include "tests/core/jobs/upload_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;

using fakes::kFolder;

class ShareStep : public test::UploadFixture {
 protected:
  ShareStep() {
    const std::string root(fakes::kRootFolderId);
    fake.put_file(DriveFile{.id = "F1", .meta = {{"name", "a.txt"}, {"mimeType", "text/plain"}, {"parents", {root}}}});
    fake.put_file(DriveFile{.id = "D1",
                            .meta = {{"name", "Gốc"},
                                     {"mimeType", kFolder},
                                     {"parents", {root}},
                                     {"webViewLink", "https://drive.google.com/drive/folders/D1"}}});
    fake.put_file(DriveFile{.id = "F2", .meta = {{"name", "b.txt"}, {"mimeType", "text/plain"}, {"parents", {"D1"}}}});
  }
  // A task that made a.txt, the folder Gốc and b.txt, in that order.
  std::shared_ptr<Task> made_three() {
    auto t = task(4);
    add_made(*t, "acc1", "F1", "a.txt", false);
    add_made(*t, "acc1", "D1", "Gốc", true);
    add_made(*t, "acc1", "F2", "b.txt", false);
    return t;
  }
  std::string share(Task& t, std::string_view role) {
    return share_made_items([this](std::string_view k) {
      GoogleClient c = client;
      c.k = std::string(k);
      return c;
    }, t, role);
  }
  static std::vector<std::string> links(const Task& t) {
    std::vector<std::string> out;
    for (const MadeItem& m : task_made_items(t)) out.push_back(m.link);
    return out;
  }
  static std::string shared_of(const Task& t) {
    std::lock_guard lock(t.mu);
    return t.shared;
  }
  // "METHOD path" of every request, queries left out.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.log()) out.push_back(r.method + " " + r.path);
    return out;
  }
  static const std::vector<std::string>& all_links() {
    static const std::vector<std::string> l = {"https://drive.google.com/file/d/F1/view?usp=drivesdk",
                                               "https://drive.google.com/drive/folders/D1",
                                               "https://drive.google.com/file/d/F2/view?usp=drivesdk"};
    return l;
  }
};

TEST_F(ShareStep, EveryItemInTurnWithTheRoleWordOfItsRole) {
  const std::pair<const char*, const char*> roles[] = {
      {"writer", "chỉnh sửa"}, {"commenter", "nhận xét"}, {"reader", "xem"}};
  for (const auto& [role, word] : roles) {
    SCOPED_TRACE(role);
    fake.clear_log();
    auto t = made_three();
    EXPECT_EQ(share(*t, role), fmt::format("đã bật link: ai có link đều {} được", word));
    EXPECT_EQ(links(*t), all_links());
    EXPECT_EQ(shared_of(*t), role);
    EXPECT_EQ(task_stage(*t), "Đang chia sẻ link 3 mục…");
    // One item after another: its permissions, the change, its link.
    std::vector<std::string> want;
    const bool first = std::string_view(role) == "writer";
    for (const char* id : {"F1", "D1", "F2"}) {
      want.push_back(fmt::format("GET /drive/v3/files/{}/permissions", id));
      want.push_back(first ? fmt::format("POST /drive/v3/files/{}/permissions", id)
                           : fmt::format("PATCH /drive/v3/files/{}/permissions/anyoneWithLink", id));
      want.push_back(fmt::format("GET /drive/v3/files/{}", id));
    }
    EXPECT_EQ(paths(), want);
    for (const auto& r : fake.requests("POST", "*/permissions")) {
      EXPECT_EQ(Json::parse(r.body), (Json{{"type", "anyone"}, {"role", "writer"}, {"allowFileDiscovery", false}}));
    }
    EXPECT_EQ(t->err.load(), 0u);
  }

  // Again with the role the items already carry: nothing changes on Drive,
  // the links are written again.
  fake.clear_log();
  auto t = made_three();
  EXPECT_EQ(share(*t, "reader"), "đã bật link: ai có link đều xem được");
  EXPECT_TRUE(fake.requests("POST", "*").empty() && fake.requests("PATCH", "*").empty());
  EXPECT_EQ(links(*t), all_links());
}

TEST_F(ShareStep, AFailedItemIsOneLogLineAndKeepsItsLink) {
  // The permission call fails, or the permission is set and the link lookup fails.
  for (const char* failing : {"/drive/v3/files/D1/permissions", "/drive/v3/files/D1"}) {
    SCOPED_TRACE(failing);
    fake.clear_faults();
    fake.fail("GET", failing, Fault::reply(404));
    auto t = made_three();
    {
      std::lock_guard lock(t->mu);
      t->made[1].link = "cũ";
    }
    EXPECT_EQ(share(*t, "reader"), "đã chia sẻ 2/3 mục, 1 mục lỗi (xem chi tiết)");
    EXPECT_EQ(links(*t), (std::vector<std::string>{all_links()[0], "cũ", all_links()[2]}));
    EXPECT_EQ(shared_of(*t), "reader");
    EXPECT_EQ(log_lines(*t, "Không chia sẻ được Gốc: "), 1u);
    EXPECT_EQ(log_lines(*t, "Không chia sẻ được"), 1u);
    EXPECT_TRUE(task_fails(*t).empty());
    EXPECT_EQ(t->err.load(), 0u);
  }
}

TEST_F(ShareStep, WhenEveryItemFailsSharedKeepsItsValue) {
  const struct {
    const char* role;
    bool drive_fails;
    const char* line;
  } cases[] = {
      {"reader", true, "Không chia sẻ được a.txt: "},
      // A role Drive does not give by link: refused before any request.
      {"owner", false, "Không chia sẻ được a.txt: Quyền không hợp lệ: owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    fake.clear_log();
    fake.clear_faults();
    if (c.drive_fails) fake.fail("GET", "/drive/v3/files/*/permissions", Fault::reply(404), 3);
    auto t = made_three();
    {
      std::lock_guard lock(t->mu);
      t->shared = "writer";
    }
    EXPECT_EQ(share(*t, c.role), "đã chia sẻ 0/3 mục, 3 mục lỗi (xem chi tiết)");
    EXPECT_EQ(shared_of(*t), "writer");
    EXPECT_EQ(log_lines(*t, c.line), 1u);
    EXPECT_EQ(links(*t), std::vector<std::string>(3, ""));
    EXPECT_EQ(fake.log().size(), c.drive_fails ? 3u : 0u);
  }
}

TEST_F(ShareStep, NothingMadeChangesNothing) {
  auto t = task(4);
  EXPECT_EQ(share(*t, "reader"), "không có mục nào để chia sẻ");
  EXPECT_EQ(task_stage(*t), "Đang xếp hàng");
  EXPECT_TRUE(task_log(*t).empty());
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(ShareStep, TheEmptyRoleTakesLinkAccessAway) {
  auto t = made_three();
  ASSERT_EQ(share(*t, "reader"), "đã bật link: ai có link đều xem được");
  fake.clear_log();
  EXPECT_EQ(share(*t, ""), "đã tắt link: chỉ người được mời mới mở được");
  EXPECT_EQ(fake.requests("DELETE", "*/permissions/anyoneWithLink").size(), 3u);
  EXPECT_EQ(shared_of(*t), "");
  for (const char* id : {"F1", "D1", "F2"}) EXPECT_EQ(fake.file(id)->meta["permissions"], Json::array()) << id;
}

}  // namespace
}  // namespace brimvale
