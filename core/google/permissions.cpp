#include "core/google/permissions.hpp"

#include "core/google/pages.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

// Pages of 100: far more than the permissions Drive lets one item have.
constexpr std::uint64_t kPermissionPages = 100;

Unexpected invalid_role(std::string_view role) {
  return fail(fmt::format("Quyền không hợp lệ: {}", role));
}

std::string permissions_url(const GoogleClient& client, std::string_view id) {
  return fmt::format("{}/drive/v3/files/{}/permissions", client.drive_base, path_segment(id));
}

std::string permission_url(const GoogleClient& client, std::string_view id, std::string_view pid) {
  return fmt::format("{}/{}?supportsAllDrives=true", permissions_url(client, id), path_segment(pid));
}

}  // namespace

std::vector<Perm> perms_member(const nlohmann::json& reply) {
  std::vector<Perm> out;
  // Anything but a permissions array gives none here (the item's own embedded
  // list may be left out by Drive).
  (void)read_permissions_page(reply, out);
  return out;
}

bool is_share_role(std::string_view role) {
  return role == "reader" || role == "commenter" || role == "writer";
}

Result<std::vector<Perm>> list_permissions(const GoogleClient& client, std::string_view id,
                                           const CancelToken& cancel) {
  const std::string head = permissions_url(client, id) +
                           "?fields=nextPageToken,permissions(id,type,role,emailAddress,displayName,domain,deleted)"
                           "&pageSize=100&supportsAllDrives=true";
  std::vector<Perm> out;
  // A list that cannot be read, or only in part, would hide a link that is
  // still on: the callers must not take it for "no such permission".
  Result<void> read = for_each_page(
      client, head, kPermissionPages,
      [&](const nlohmann::json& page, std::uint64_t n) -> Result<std::string> {
        std::optional<std::string> next = read_permissions_page(page, out);
        if (!next) return fail(fmt::format("{}: trang {} không phải danh sách quyền", kPermissionsUnreadable, n));
        return std::move(*next);
      },
      [](const std::string& why) -> Result<void> { return fail(fmt::format("{}: {}", kPermissionsUnreadable, why)); },
      cancel);
  if (!read) return fail(std::move(read.error()));
  return out;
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

Result<void> invite_user(const GoogleClient& client, std::string_view id, std::string_view address,
                         std::string_view role, bool notify, std::string_view message, const CancelToken& cancel) {
  if (!is_share_role(role)) return invalid_role(role);
  GoogleRequest r;
  r.method = "POST";
  r.url = fmt::format("{}?supportsAllDrives=true&sendNotificationEmail={}", permissions_url(client, id),
                      notify ? "true" : "false");
  if (notify && !message.empty()) r.url += "&emailMessage=" + percent_encode(message);
  r.json = nlohmann::json{{"emailAddress", address}, {"role", role}, {"type", "user"}};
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
