/*
 * Turns the manifest text into an UpdateInfo and back into JSON for the page. read_manifest
 * requires a non-blank version and derives the download page from the server with trailing slashes
 * removed. For windows or macos it picks the installer entry, using a default path when "f" is
 * absent. installer_path_ok vets that path before it is appended to the page, so the url stays
 * below the page's folder on the same server.
 */
#include "core/update/update_info.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "core/update/version.hpp"
#include "platform/json/value.hpp"

namespace brimvale {

namespace {

constexpr const char* kNoVersion = "Trang tải chưa ghi phiên bản.";

// A missing key or one of another type gives an empty string, so optional text fields never fail
// the read.
std::string string_or_empty(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr && v->is_string() ? v->text : std::string();
}

// ASCII only: any byte above 0x7F fails, so non-ASCII names are refused.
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

// The seconds value makes the URL differ from one second to the next, e.g. "?t=1234".
std::string manifest_url(std::string_view server, std::int64_t unix_seconds) {
  return fmt::format("{}/brimvale-app/app.json?t={}", server_base(server), unix_seconds);
}

// Order of checks: ".." anywhere, a leading slash, a scheme marker, a backslash, a byte outside
// path_char_ok, then an empty or folder-like ending. "app/x.exe" passes; "app/../x" and "app/"
// fail.
bool installer_path_ok(std::string_view f) {
  if (f.find("..") != std::string_view::npos) return false;
  if (!f.empty() && f.front() == '/') return false;
  if (f.find("://") != std::string_view::npos) return false;
  if (f.find('\\') != std::string_view::npos) return false;
  if (!std::all_of(f.begin(), f.end(), path_char_ok)) return false;
  if (f.empty() || f.back() == '/') return false;
  // The last segment names the installer file: "." is the folder itself (".."
  // was refused above), as good as an empty name.
  const auto slash = f.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? f : f.substr(slash + 1);
  return last != "." && last != "..";
}

Result<UpdateInfo> read_manifest(std::string_view body, std::string_view server,
                                 std::string_view cur, std::string_view os) {
  // The strict reader bounds the nesting of this outside input.
  auto parsed = json::parse(body);
  if (!parsed) return fail(kUnreadableManifest);
  const json::Value& doc = *parsed;

  UpdateInfo info;
  if (const json::Value* v = doc.find("v"); v != nullptr && v->is_string()) {
    info.v = std::string(trim_white_space(v->text));
  }
  // A version of only white space trims to empty and is refused like a missing one.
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
    // Other systems get no installer fields; the empty url then makes install_update refuse.
    return info;
  }

  // A missing entry, or one that is not an object, reads as an empty one.
  const json::Value* entry = doc.find(key);
  if (entry != nullptr && !entry->is_object()) entry = nullptr;
  auto field = [&](std::string_view name) { return entry ? entry->find(name) : nullptr; };

  std::string f = default_path;
  if (const json::Value* v = field("f"); v != nullptr && v->is_string()) f = v->text;
  if (!installer_path_ok(f)) return fail(kBadInstallerPath);

  // page ends in "/", so f "app/x.exe" gives "<server>/brimvale-app/app/x.exe", and file keeps
  // only "x.exe".
  info.url = info.page + f;
  const std::size_t slash = f.rfind('/');
  info.file = slash == std::string::npos ? f : f.substr(slash + 1);
  // Only an unsigned integer is taken; a negative, fractional or string size leaves the default.
  if (const json::Value* v = field("size");
      v != nullptr && v->kind == json::Value::Kind::unsigned_integer) {
    info.size = v->u;
  }
  if (const json::Value* v = field("sha256"); v != nullptr && v->is_string()) {
    // Lower-casing lets an upper-case digest match the lower-case hex that hash_installer_at
    // produces.
    info.sha256 = to_lower_unicode(v->text);
  }
  return info;
}

}  // namespace brimvale
