#include "core/google/permissions.hpp"

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

Unexpected invalid_role(std::string_view role) {
  return fail(fmt::format("Quyền không hợp lệ: {}", role));
}

std::string permissions_url(const GoogleClient& client, std::string_view id) {
  return fmt::format("{}/drive/v3/files/{}/permissions", client.drive_base, path_segment(id));
}

std::string permission_url(const GoogleClient& client, std::string_view id, std::string_view pid) {
  return fmt::format("{}/{}?supportsAllDrives=true", permissions_url(client, id), path_segment(pid));
}

// Sends one request and reads its reply; the content is not needed.
Result<void> send_and_drop(const GoogleClient& client, const GoogleRequest& request,
                           const CancelToken& cancel) {
  Result<GoogleReply> reply = send_with_retry(client, request, cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));
  return {};
}

}  // namespace

std::vector<Perm> perms_member(const nlohmann::json& reply) {
  std::vector<Perm> out;
  if (!reply.is_object()) return out;
  auto it = reply.find("permissions");
  if (it == reply.end() || !it->is_array()) return out;
  for (const nlohmann::json& element : *it) {
    if (Result<Perm> p = read_perm(element)) out.push_back(std::move(*p));
  }
  return out;
}

bool is_share_role(std::string_view role) {
  return role == "reader" || role == "commenter" || role == "writer";
}

Result<std::vector<Perm>> list_permissions(const GoogleClient& client, std::string_view id,
                                           const CancelToken& cancel) {
  GoogleRequest r;
  r.url = permissions_url(client, id) +
          "?fields=permissions(id,type,role,emailAddress,displayName,domain,deleted)&supportsAllDrives=true";
  Result<GoogleReply> reply = send_with_retry(client, r, cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));

  return perms_member(*value);
}

Result<void> update_permission(const GoogleClient& client, std::string_view id, std::string_view pid,
                               std::string_view role, const CancelToken& cancel) {
  if (!is_share_role(role)) return invalid_role(role);
  GoogleRequest r;
  r.method = "PATCH";
  r.url = permission_url(client, id, pid);
  r.json = nlohmann::json{{"role", role}};
  return send_and_drop(client, r, cancel);
}

Result<void> delete_permission(const GoogleClient& client, std::string_view id, std::string_view pid,
                               const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "DELETE";
  r.url = permission_url(client, id, pid);
  return send_and_drop(client, r, cancel);
}

const Perm* anyone_permission(const std::vector<Perm>& perms) {
  for (const Perm& p : perms) {
    if (p.type == "anyone") return &p;
  }
  return nullptr;
}

Result<void> set_link_sharing(const GoogleClient& client, std::string_view id, std::string_view role,
                              const CancelToken& cancel) {
  if (!role.empty() && !is_share_role(role)) return invalid_role(role);
  Result<std::vector<Perm>> perms = list_permissions(client, id, cancel);
  if (!perms) return fail(std::move(perms.error()));

  if (const Perm* anyone = anyone_permission(*perms)) {
    if (role.empty()) return delete_permission(client, id, anyone->id, cancel);
    if (anyone->role == role) return {};
    return update_permission(client, id, anyone->id, role, cancel);
  }
  if (role.empty()) return {};

  GoogleRequest r;
  r.method = "POST";
  r.url = permissions_url(client, id) + "?supportsAllDrives=true";
  // Only the link reaches the item: it is not findable by search.
  r.json = nlohmann::json{{"type", "anyone"}, {"role", role}, {"allowFileDiscovery", false}};
  return send_and_drop(client, r, cancel);
}

}  // namespace brimvale
