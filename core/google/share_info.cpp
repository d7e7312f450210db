#include "core/google/share_info.hpp"
#include "platform/json/value.hpp"

#include "core/google/permissions.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

std::string text_member(const nlohmann::json& v, const char* key) {
  const nlohmann::json* m = json::find_member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

nlohmann::ordered_json share_info_to_json(const ShareInfo& info) { return json::to_json(info); }

Result<ShareInfo> get_share_info(const GoogleClient& client, std::string_view id, const CancelToken& cancel) {
  GoogleRequest r;
  r.url = fmt::format(
      "{}/drive/v3/files/{}?fields=id,name,mimeType,webViewLink,copyRequiresWriterPermission,"
      "capabilities(canShare),permissions(id,type,role,emailAddress,displayName,domain,deleted)"
      "&supportsAllDrives=true",
      client.drive_base, path_segment(id));
  Result<GoogleReply> reply = send_with_retry(client, r, cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));
  const nlohmann::json& v = *value;

  ShareInfo info;
  info.id = std::string(id);
  info.name = text_member(v, "name");
  info.link = text_member(v, "webViewLink");
  const nlohmann::json* restrict = json::find_member(v, "copyRequiresWriterPermission");
  info.restrict = restrict && restrict->is_boolean() && restrict->get<bool>();
  const nlohmann::json* capabilities = json::find_member(v, "capabilities");
  const nlohmann::json* can_share = capabilities ? json::find_member(*capabilities, "canShare") : nullptr;
  info.can_share = !(can_share && can_share->is_boolean() && !can_share->get<bool>());

  info.perms = perms_member(v);
  if (info.perms.empty()) {
    // Drive may leave the permissions out of the metadata; ask for them. The
    // dialog can still show the item when that fails too.
    if (Result<std::vector<Perm>> listed = list_permissions(client, id, cancel)) info.perms = std::move(*listed);
  }
  if (const Perm* a = anyone_permission(info.perms)) info.anyone = a->role;
  return info;
}

}  // namespace brimvale
