#include "core/update/update_info.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/update/text.hpp"
#include "core/update/version.hpp"

namespace brimvale {

namespace {

constexpr const char* kUnreadable = "Trang tải trả về dữ liệu không đọc được.";
constexpr const char* kNoVersion = "Trang tải chưa ghi phiên bản.";
constexpr const char* kBadPath = "Đường dẫn bộ cài không hợp lệ.";
// Outside input: nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 128;

std::string string_or_empty(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool path_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == '/';
}

}  // namespace

nlohmann::ordered_json update_info_json(const UpdateInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["v"] = info.v;
  j["cur"] = info.cur;
  j["date"] = info.date;
  j["notes"] = info.notes;
  j["newer"] = info.newer;
  j["url"] = info.url;
  j["file"] = info.file;
  j["size"] = info.size;
  j["sha256"] = info.sha256;
  j["page"] = info.page;
  return j;
}

std::string_view server_base(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return server;
}

std::string manifest_url(std::string_view server, std::int64_t unix_seconds) {
  return fmt::format("{}/brimvale-app/app.json?t={}", server_base(server), unix_seconds);
}

bool installer_path_ok(std::string_view f) {
  if (f.find("..") != std::string_view::npos) return false;
  if (!f.empty() && f.front() == '/') return false;
  if (f.find("://") != std::string_view::npos) return false;
  if (f.find('\\') != std::string_view::npos) return false;
  if (!std::all_of(f.begin(), f.end(), path_char_ok)) return false;
  return !f.empty() && f.back() != '/';
}

Result<UpdateInfo> read_manifest(std::string_view body, std::string_view server,
                                 std::string_view cur, std::string_view os) {
  nlohmann::json doc;
  try {
    bool too_deep = false;
    doc = nlohmann::json::parse(
        body.begin(), body.end(),
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxDepth) too_deep = true;
          return !too_deep;
        });
    if (too_deep) return fail(kUnreadable);
  } catch (const std::exception&) {
    return fail(kUnreadable);
  }

  UpdateInfo info;
  if (doc.is_object()) {
    auto it = doc.find("v");
    if (it != doc.end() && it->is_string()) {
      info.v = std::string(trim_white_space(it->get_ref<const std::string&>()));
    }
  }
  if (info.v.empty()) return fail(kNoVersion);

  const std::string_view base = server_base(server);
  info.cur = std::string(cur);
  info.page = fmt::format("{}/brimvale-app/", base);
  info.newer = version_newer(info.v, cur);
  info.date = string_or_empty(doc, "date");
  info.notes = string_or_empty(doc, "notes");

  const char* key = nullptr;
  const char* default_path = nullptr;
  if (os == "windows") {
    key = "win";
    default_path = "app/Brimvale-Windows-Setup.exe";
  } else if (os == "macos") {
    key = "mac";
    default_path = "app/Brimvale-macOS.dmg";
  } else {
    return info;
  }

  static const nlohmann::json kNoEntry = nlohmann::json::object();
  auto entry_it = doc.find(key);
  const nlohmann::json& entry =
      entry_it != doc.end() && entry_it->is_object() ? *entry_it : kNoEntry;

  std::string f = default_path;
  if (auto it = entry.find("f"); it != entry.end() && it->is_string()) f = it->get<std::string>();
  if (!installer_path_ok(f)) return fail(kBadPath);

  info.url = info.page + f;
  const std::size_t slash = f.rfind('/');
  info.file = slash == std::string::npos ? f : f.substr(slash + 1);
  if (auto it = entry.find("size"); it != entry.end() && it->is_number_unsigned()) {
    info.size = it->get<std::uint64_t>();
  }
  if (auto it = entry.find("sha256"); it != entry.end() && it->is_string()) {
    info.sha256 = to_lower_unicode(it->get_ref<const std::string&>());
  }
  return info;
}

}  // namespace brimvale
