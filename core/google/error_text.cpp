#include "core/google/error_text.hpp"

#include <nlohmann/json.hpp>

namespace brimvale {

namespace {

// Where an administrator switches an API on.
constexpr std::string_view kCloudConsoleHost = "console.cloud.google.com";
// Longest reason (in characters) quoted in the generic message.
constexpr std::size_t kReasonChars = 160;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Google puts its explanation in "error"."message"; some endpoints answer
// {"error": "text"} instead.
std::string reason_text(std::string_view body) {
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto err = doc.find("error");
  if (err == doc.end()) return {};
  if (err->is_object()) {
    auto msg = err->find("message");
    if (msg != err->end() && msg->is_string()) return msg->get<std::string>();
    return {};
  }
  if (err->is_string()) return err->get<std::string>();
  return {};
}

}  // namespace

std::string google_error_text(std::uint16_t status, std::string_view body) {
  const std::string reason = reason_text(body);
  const std::string combined = fmt::format("{} {}", reason, body);
  if (status == 404) {
    return "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).";
  }
  if (status == 403) {
    if (contains(combined, "has not been used") || contains(combined, "SERVICE_DISABLED") ||
        contains(combined, "accessNotConfigured")) {
      if (contains(ascii_lower(combined), "photos")) {
        return fmt::format(
            "Photos Library API chưa được bật trong Google Cloud của Kelmora (quản trị viên vào {} "
            "› APIs & Services › Library bật Photos Library API).",
            kCloudConsoleHost);
      }
      return "Google Drive API chưa được bật trong Google Cloud của Kelmora.";
    }
    if (contains(reason, "insufficient") || contains(reason, "scope")) {
      return "Tài khoản Google chưa cấp đủ quyền. Mở Brimvale web › Cài đặt › Kết nối lại và tích "
             "đủ các ô quyền.";
    }
    if (contains(reason, "storage") || contains(reason, "quota exceeded") ||
        contains(reason, "storageQuotaExceeded")) {
      return "Google Drive đã đầy dung lượng.";
    }
  }
  if (reason.empty()) return fmt::format("Google báo lỗi {}", status);
  return fmt::format("Google báo lỗi {}: {}", status, utf8_prefix(reason, kReasonChars));
}

bool google_status_is_final(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 400:
    case 403:
    case 404:
    case 409:
    case 411:
    case 413:
      // Matches both rateLimitExceeded and userRateLimitExceeded.
      return !contains(body, "ateLimitExceeded");
    default:
      return false;
  }
}

Error google_reply_error(std::uint16_t status, std::string_view body) {
  std::string text = google_error_text(status, body);
  return Error(std::move(text), google_status_is_final(status, body) ? ErrorKind::fatal : ErrorKind::plain);
}

}  // namespace brimvale
