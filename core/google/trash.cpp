#include "core/google/trash.hpp"

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

Result<void> trash_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "PATCH";
  r.url = fmt::format("{}/drive/v3/files/{}?supportsAllDrives=true", client.drive_base, path_segment(id));
  r.json = nlohmann::json{{"trashed", true}};
  Result<nlohmann::json> value = send_for_json(client, r, cancel);
  if (!value) return fail(std::move(value.error()));
  return {};
}

}  // namespace brimvale
