#include "core/google/meta.hpp"

#include "core/google/export.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

Result<Item> item_reply(Result<nlohmann::json> value) {
  if (!value) return fail(std::move(value.error()));
  Result<Item> item = item_from_json(*value);
  if (!item) return fail(Error(item.error().text()));
  return item;
}

}  // namespace

Result<nlohmann::json> get_file_fields(const GoogleClient& client, std::string_view id, std::string_view fields,
                                       const CancelToken& cancel) {
  GoogleRequest r;
  r.url = fmt::format("{}/drive/v3/files/{}?fields={}&supportsAllDrives=true", client.drive_base,
                      path_segment(id), percent_encode(fields));
  return send_for_json(client, r, cancel);
}

Result<Item> get_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  return item_reply(get_file_fields(client, id, ITEM, cancel));
}

Result<Item> update_file(const GoogleClient& client, std::string_view id, const nlohmann::json& patch,
                         std::string_view extra, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "PATCH";
  r.url = fmt::format("{}/drive/v3/files/{}?supportsAllDrives=true&fields={}{}", client.drive_base,
                      path_segment(id), percent_encode(ITEM), extra);
  r.json = patch;
  return item_reply(send_for_json(client, r, cancel));
}

Result<Item> move_file(const GoogleClient& client, std::string_view id, std::string_view to,
                       const std::vector<std::string>& from, const CancelToken& cancel) {
  std::string remove;
  for (const std::string& p : from) {
    if (!remove.empty()) remove += ',';
    remove += p;
  }
  const std::string extra = fmt::format("&addParents={}&removeParents={}", percent_encode(to), percent_encode(remove));
  return update_file(client, id, nlohmann::json::object(), extra, cancel);
}

Result<std::string> web_link(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  Result<Item> item = get_file(client, id, cancel);
  if (!item) return fail(std::move(item.error()));
  if (!item->webViewLink.empty()) return std::move(item->webViewLink);
  return fmt::format("https://{}/open?id={}", kDriveWebHost, id);
}

std::string download_url(const GoogleClient& client, const Item& item) {
  if (auto e = export_type(item.mimeType)) {
    return fmt::format("{}/drive/v3/files/{}/export?mimeType={}", client.drive_base,
                       path_segment(item.id), percent_encode(e->mime));
  }
  return fmt::format("{}/drive/v3/files/{}?alt=media&supportsAllDrives=true", client.drive_base,
                     path_segment(item.id));
}

}  // namespace brimvale
