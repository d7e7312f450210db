// The file-manager frame and its pure parts: failure texts, the id check, the
// per-item summary, copy names, the browser order and the quota reading.
#include <gtest/gtest.h>

#include "app/commands/id_list.hpp"
#include "app/drive/views.hpp"

namespace brimvale {
namespace {

using Strings = std::vector<std::string>;

TEST(DriveFrame, ErrorTextMarksALostSignInWhereverItSits) {
  EXPECT_EQ(error_text(Error::auth_lost("Phiên đăng nhập đã hết. Hãy đăng nhập lại.")),
            "AUTH:Phiên đăng nhập đã hết. Hãy đăng nhập lại.");
  EXPECT_EQ(error_text(Error::wrap("Không lấy được", Error::auth_lost("x"))), "AUTH:Không lấy được");
  EXPECT_EQ(error_text(Error::fatal("Google Drive đã đầy dung lượng.")), "Google Drive đã đầy dung lượng.");
  EXPECT_EQ(error_text(Error("Lỗi mạng: x")), "Lỗi mạng: x");
}

TEST(DriveFrame, IdListsHoldOneToFiveHundredIds) {
  EXPECT_EQ(check_ids({}).error().text(), "Hãy chọn ít nhất một mục");
  EXPECT_EQ(check_ids(Strings(501, "a")).error().text(), "Mỗi lần chỉ xử lý tối đa 500 mục");
  EXPECT_TRUE(check_ids(Strings(500, "a")).has_value());
  // An empty id would address the files collection itself.
  EXPECT_EQ(check_ids({"a", ""}).error().text(), "Thiếu mã mục trên Drive");
}

TEST(DriveFrame, RunItemsGoesThroughEveryIdAndSummarises) {
  struct Case {
    Strings ids;  // "ok", "auth" or anything else (fails with its own text)
    std::string reply;  // "=N" for a count
  };
  const Case cases[] = {
      {{"ok", "ok"}, "=2"},
      {{"ok", "e1", "e2"}, "Xong 1/3 mục. Lỗi: e2"},
      {{"e1", "e2"}, "e2"},
      {{"auth"}, "AUTH:gone"},
      {{"ok", "auth"}, "Xong 1/2 mục. Lỗi: AUTH:gone"},
      {{"auth", "e1"}, "e1"},
  };
  for (const Case& c : cases) {
    Strings seen;
    auto r = run_items(c.ids, [&](const std::string& id) -> Result<void> {
      seen.push_back(id);
      if (id == "ok") return {};
      if (id == "auth") return fail(Error::auth_lost("gone"));
      return fail(id);
    });
    EXPECT_EQ(seen, c.ids);
    if (c.reply.starts_with("=")) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->dump(), c.reply.substr(1));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(error_text(r.error()), c.reply);
    }
  }
}

TEST(DriveViews, CopyNamesGoBeforeTheLastDotThatIsNotFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.final.pdf", "report.final (bản sao).pdf"},
      {".env", ".env (bản sao)"},
      {"photos.2024", "photos (bản sao).2024"},
      {"notes", "notes (bản sao)"},
      {".a.b", ".a (bản sao).b"},
      {"x.", "x (bản sao)."},
      {"", " (bản sao)"},
      {"Ảnh.JPG", "Ảnh (bản sao).JPG"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(copy_name(name), want) << name;
}

TEST(DriveViews, TheBrowserOrderIsFoldersThenFullLowerCaseStable) {
  auto item = [](std::string id, std::string name, bool folder) {
    Item i;
    i.id = std::move(id);
    i.name = std::move(name);
    if (folder) i.mimeType = "application/vnd.google-apps.folder";
    return i;
  };
  std::vector<Item> items = {item("1", "b.txt", false), item("2", "B", true), item("3", "A", false),
                             item("4", "a", true),      item("5", "ÉTÉ", false), item("6", "été", false),
                             item("7", "ab", false),   item("8", "a", false)};
  sort_for_browser(items);
  std::string order;
  for (const Item& i : items) order += i.id;
  // Folders a, B; files A and a (equal, listing order kept), ab, b.txt, then
  // ÉTÉ and été (equal once lower-cased).
  EXPECT_EQ(order, "42387156");
}

TEST(DriveViews, QuotaValuesAreWholeNumbersOrZero) {
  auto quota = [](const char* text) { return read_quota(nlohmann::json::parse(text)); };
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(quota(R"({"storageQuota":{"usage":"12","limit":"34"}})"), (P{12, 34}));
  EXPECT_EQ(quota(R"({"storageQuota":{"usage":"-5","limit":1e3}})"), (P{0, 0}));
  EXPECT_EQ(quota(R"({"storageQuota":{"usage":5}})"), (P{5, 0}));
  EXPECT_EQ(quota(R"({"storageQuota":"x"})"), (P{0, 0}));
  EXPECT_EQ(quota("{}"), (P{0, 0}));
  EXPECT_EQ(quota("[]"), (P{0, 0}));
}

TEST(DriveViews, ViewsAreMatchedExactly) {
  EXPECT_EQ(view_query("recent", "")->cap, 200u);
  EXPECT_EQ(view_query("search", "O'Neil\\x")->q,
            "(name contains 'O\\'Neil\\\\x' or fullText contains 'O\\'Neil\\\\x') and trashed=false");
  EXPECT_FALSE(view_query("Recent", ""));
  EXPECT_FALSE(view_query("dir", ""));
  EXPECT_FALSE(view_query("", ""));
}

}  // namespace
}  // namespace brimvale
