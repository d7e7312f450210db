#include "core/google/trash.hpp"

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

std::string file_url(const GoogleClient& client, std::string_view id) {
  return fmt::format("{}/drive/v3/files/{}?supportsAllDrives=true", client.drive_base, path_segment(id));
}

}  // namespace

Result<void> trash_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "PATCH";
  r.url = file_url(client, id);
  r.json = nlohmann::json{{"trashed", true}};
  return send_and_drop(client, r, cancel);
}

Result<void> delete_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "DELETE";
  r.url = file_url(client, id);
  return send_and_drop(client, r, cancel);
}

Result<void> empty_trash(const GoogleClient& client, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "DELETE";
  r.url = client.drive_base + "/drive/v3/files/trash";
  return send_and_drop(client, r, cancel);
}

}  // namespace brimvale
