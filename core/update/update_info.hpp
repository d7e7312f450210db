// UpdateInfo: what the download page offers, read from its manifest app.json.
//
// `fetch_update_info` asks the server for the manifest afresh on every call
// (nothing is cached) and turns it into an UpdateInfo; `read_manifest` is the
// reading half on its own. The installer entry is chosen by operating-system
// name: "windows" reads `win`, "macos" reads `mac`, any other name reads none
// and leaves the installer fields empty.
//
// Pure values and functions; any number of checks may run at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

class HttpClient;

// The failures of a manifest that cannot be read and of an installer address
// outside the download folder.
inline constexpr const char* kUnreadableManifest = "Trang tải trả về dữ liệu không đọc được.";
inline constexpr const char* kBadInstallerPath = "Đường dẫn bộ cài không hợp lệ.";

struct UpdateInfo {
  std::string v;       // offered version, trimmed
  std::string cur;     // the caller's own version
  std::string date;    // manifest `date`, or empty
  std::string notes;   // manifest `notes`, or empty
  bool newer = false;  // v is later than cur
  std::string url;     // page + installer path; empty without an entry
  std::string file;    // installer file name (last segment of its path)
  std::uint64_t size = 0;
  std::string sha256;  // lower case, untrimmed
  std::string page;    // "{server without trailing /}/brimvale-app/"
};

// The page's form: an object with the keys in declared order.
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

// The server text without any trailing "/".
std::string_view server_base(std::string_view server);

// "{base}/brimvale-app/app.json?t={unix_seconds}".
std::string manifest_url(std::string_view server, std::int64_t unix_seconds);

// Whether an installer path may be used: relative, no "..", and made only of
// ASCII letters, digits and ". _ - + /" with a non-empty last segment (the path
// ends up inside a command script, so nothing that a command line would read
// as syntax may pass).
bool installer_path_ok(std::string_view f);

// Reads the manifest body. Errors: "Trang tải trả về dữ liệu không đọc được.",
// "Trang tải chưa ghi phiên bản.", "Đường dẫn bộ cài không hợp lệ.".
Result<UpdateInfo> read_manifest(std::string_view body, std::string_view server,
                                 std::string_view cur, std::string_view os);

// GETs the manifest (20 s for the whole exchange) and reads it. Besides the
// errors of read_manifest: "Không kết nối được trang tải: {}" and
// "Trang tải báo lỗi {}". Blocks the calling thread.
Result<UpdateInfo> fetch_update_info(const HttpClient& http, std::string_view server,
                                     std::string_view cur, std::string_view os, const Clock& clock);

}  // namespace brimvale
