// The user's message for a failed Google reply, whether it is final, and the
// encodings used to put outside values into addresses.
#include <gtest/gtest.h>

#include <string>

#include "core/google/error_text.hpp"
#include "core/google/url.hpp"

namespace brimvale {
namespace {

std::string err_body(const std::string& message) {
  return R"({"error":{"code":403,"message":")" + message + R"("}})";
}

struct TextCase {
  int status;
  std::string body;
  std::string want;
};

TEST(GoogleErrorText, FollowsTheRulesInOrder) {
  const std::string photos =
      "Photos Library API chưa được bật trong Google Cloud của Kelmora (quản trị viên vào "
      "console.cloud.google.com › APIs & Services › Library bật Photos Library API).";
  const std::string drive_off = "Google Drive API chưa được bật trong Google Cloud của Kelmora.";
  const std::string scopes =
      "Tài khoản Google chưa cấp đủ quyền. Mở Brimvale web › Cài đặt › Kết nối lại và tích đủ các "
      "ô quyền.";
  const std::string full = "Google Drive đã đầy dung lượng.";
  const std::string not_found =
      "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).";
  const TextCase cases[] = {
      // 404 whatever the body says, even a quota text.
      {404, err_body("storageQuotaExceeded"), not_found},
      {404, "", not_found},
      // API not enabled: the test runs on reason and body together.
      {403, err_body("Google Drive API has not been used in project 1 before"), drive_off},
      {403, R"({"error":{"message":"x","status":"PERMISSION_DENIED","details":"SERVICE_DISABLED"}})",
       drive_off},
      {403, err_body("Photos Library API has not been used in project 1"), photos},
      {403, R"({"error":{"message":"accessNotConfigured"},"api":"PHOTOSLIBRARY"})", photos},
      // The "photos" test ignores case; the three markers do not.
      {403, err_body("service_disabled photos"), "Google báo lỗi 403: service_disabled photos"},
      // Not-enabled comes before the scope rule.
      {403, err_body("insufficient scopes; accessNotConfigured"), drive_off},
      {403, err_body("Request had insufficient authentication scopes."), scopes},
      {403, err_body("bad scope"), scopes},
      // The scope and storage rules look at the reason only, not the body.
      {403, R"({"error":{"message":"Nope"},"note":"insufficient storage"})", "Google báo lỗi 403: Nope"},
      {403, err_body("The user's Drive storage quota has been exceeded."), full},
      {403, err_body("Daily quota exceeded"), full},
      {403, err_body("storageQuotaExceeded"), full},
      {403, err_body("Quota Exceeded"), "Google báo lỗi 403: Quota Exceeded"},
      // The generic form.
      {500, "", "Google báo lỗi 500"},
      {400, R"({"error":{"code":400,"message":"Invalid Value"}})", "Google báo lỗi 400: Invalid Value"},
      {400, R"({"error":"invalid_grant"})", "Google báo lỗi 400: invalid_grant"},
      {503, "<html>Service Unavailable</html>", "Google báo lỗi 503"},
      {401, R"({"error":{"message":42}})", "Google báo lỗi 401"},
      {429, R"({"error":["x"]})", "Google báo lỗi 429"},
      {418, R"({"error":{"message":""}})", "Google báo lỗi 418"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(google_error_text(static_cast<std::uint16_t>(c.status), c.body), c.want)
        << c.status << " " << c.body;
  }
}

TEST(GoogleErrorText, CutsTheReasonAfter160CharactersNeverInsideOne) {
  const std::string ascii(200, 'a');
  EXPECT_EQ(google_error_text(400, err_body(ascii)), "Google báo lỗi 400: " + std::string(160, 'a'));

  // "ệ" is three bytes; 200 of them are cut after 160 letters (480 bytes).
  std::string viet;
  for (int i = 0; i < 200; ++i) viet += "ệ";
  std::string want = "Google báo lỗi 400: ";
  for (int i = 0; i < 160; ++i) want += "ệ";
  EXPECT_EQ(google_error_text(400, err_body(viet)), want);

  // Mixed widths: 159 ASCII letters then a four-byte character fits exactly.
  const std::string mixed = std::string(159, 'b') + "😀" + "tail";
  EXPECT_EQ(google_error_text(400, err_body(mixed)),
            "Google báo lỗi 400: " + std::string(159, 'b') + "😀");
}

TEST(GoogleErrorText, FinalStatusesUnlessTheBodyNamesARateLimit) {
  for (int s : {400, 403, 404, 409, 411, 413}) {
    EXPECT_TRUE(google_status_is_final(static_cast<std::uint16_t>(s), "{}")) << s;
    EXPECT_FALSE(google_status_is_final(static_cast<std::uint16_t>(s), R"({"reason":"userRateLimitExceeded"})")) << s;
    EXPECT_FALSE(google_status_is_final(static_cast<std::uint16_t>(s), R"({"reason":"rateLimitExceeded"})")) << s;
  }
  // Case-sensitive: a differently written reason does not count.
  EXPECT_TRUE(google_status_is_final(403, "RATELIMITEXCEEDED"));
  for (int s : {401, 405, 408, 410, 412, 429, 500, 503, 302, 200}) {
    EXPECT_FALSE(google_status_is_final(static_cast<std::uint16_t>(s), "{}")) << s;
  }

  const Error quota = google_reply_error(403, err_body("storageQuotaExceeded"));
  EXPECT_TRUE(quota.is_fatal());
  EXPECT_EQ(quota.text(), "Google Drive đã đầy dung lượng.");
  const Error busy = google_reply_error(
      403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}],"message":"User Rate Limit Exceeded"}})");
  EXPECT_FALSE(busy.is_fatal());
  EXPECT_EQ(busy.kind(), ErrorKind::plain);
  EXPECT_EQ(busy.text(), "Google báo lỗi 403: User Rate Limit Exceeded");
}

TEST(GoogleErrorText, LossyDecodingReplacesEachBrokenSequence) {
  EXPECT_EQ(utf8_lossy("plain ệ 😀"), "plain ệ 😀");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence cut short is one replacement; the next byte starts afresh.
  EXPECT_EQ(utf8_lossy("\xE1\xBB" "x"), "\xEF\xBF\xBD" "x");
  // Overlong and surrogate forms are invalid.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

TEST(GoogleUrl, EncodesQueryValuesAndPathSegments) {
  EXPECT_EQ(percent_encode("folder,name"), "folder%2Cname");
  EXPECT_EQ(percent_encode("a b-c.d_e~f"), "a%20b-c.d_e~f");
  EXPECT_EQ(percent_encode("ệ/="), "%E1%BB%87%2F%3D");
  // Real Drive ids travel unchanged.
  EXPECT_EQ(path_segment("1AbC-x_Y9"), "1AbC-x_Y9");
  EXPECT_EQ(path_segment("root"), "root");
  // Nothing else can leave its segment or be read as a dot segment.
  EXPECT_EQ(path_segment("../../X"), "%2E%2E%2F%2E%2E%2FX");
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("X?addParents=Y"), "X%3FaddParents%3DY");
  EXPECT_EQ(path_segment("a#b%c"), "a%23b%25c");
}

}  // namespace
}  // namespace brimvale
