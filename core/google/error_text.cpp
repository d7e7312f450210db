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

// The first `n` characters of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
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
  return fmt::format("Google báo lỗi {}: {}", status, first_chars(reason, kReasonChars));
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

std::string utf8_lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence becomes one U+FFFD.
    std::size_t k = 1;
    while (k < len && i + k < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++k;
    }
    if (k == len) {
      out.append(text.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace brimvale
