#include "core/google/about.hpp"

#include "core/google/request.hpp"

namespace brimvale {

Result<nlohmann::json> get_storage_quota(const GoogleClient& client, const CancelToken& cancel) {
  GoogleRequest r;
  r.url = client.drive_base + "/drive/v3/about?fields=storageQuota(limit,usage)";
  return send_for_json(client, r, cancel);
}

}  // namespace brimvale
