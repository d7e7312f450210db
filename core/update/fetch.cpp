// fetch_update_info: the manifest request (kept apart from the reading so the
// reading can be tested on plain texts).
#include <chrono>

#include <fmt/format.h>

#include "core/update/update_info.hpp"
#include "platform/net/http_client.hpp"

namespace brimvale {

namespace {

// No real manifest comes near this; a bigger body is not a manifest.
constexpr std::size_t kMaxManifest = 16u << 20;

}  // namespace

Result<UpdateInfo> fetch_update_info(const HttpClient& http, std::string_view server,
                                     std::string_view cur, std::string_view os, const Clock& clock) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  HttpRequest req;
  req.url = manifest_url(server, now);
  req.timeout = std::chrono::seconds(20);
  req.max_body = kMaxManifest;

  HttpResult got = http.send(req);
  if (!got) {
    const HttpError& e = got.error();
    if (e.kind == HttpErrorKind::body) {
      if (!is_2xx(e.status)) return fail(fmt::format("Trang tải báo lỗi {}", e.status));
      return fail(kUnreadableManifest);
    }
    return fail(fmt::format("Không kết nối được trang tải: {}", http_error_text(e)));
  }
  if (!is_2xx(got->status)) return fail(fmt::format("Trang tải báo lỗi {}", got->status));
  return read_manifest(got->body, server, cur, os);
}

}  // namespace brimvale
