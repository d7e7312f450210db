#include "core/google/meta.hpp"

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

Result<Item> item_reply(const GoogleClient& client, const GoogleRequest& r, const CancelToken& cancel) {
  Result<nlohmann::json> value = send_for_json(client, r, cancel);
  if (!value) return fail(std::move(value.error()));
  Result<Item> item = item_from_json(*value);
  if (!item) return fail(Error(item.error().text()));
  return item;
}

}  // namespace

Result<Item> get_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  GoogleRequest r;
  r.url = fmt::format("{}/drive/v3/files/{}?fields={}&supportsAllDrives=true", client.drive_base,
                      path_segment(id), percent_encode(ITEM));
  return item_reply(client, r, cancel);
}

Result<Item> update_file(const GoogleClient& client, std::string_view id, const nlohmann::json& patch,
                         std::string_view extra, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "PATCH";
  r.url = fmt::format("{}/drive/v3/files/{}?supportsAllDrives=true&fields={}{}", client.drive_base,
                      path_segment(id), percent_encode(ITEM), extra);
  r.json = patch;
  return item_reply(client, r, cancel);
}

Result<std::string> web_link(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  Result<Item> item = get_file(client, id, cancel);
  if (!item) return fail(std::move(item.error()));
  if (!item->webViewLink.empty()) return std::move(item->webViewLink);
  return fmt::format("https://{}/open?id={}", kDriveWebHost, id);
}

}  // namespace brimvale
