// The sharing permissions of one Drive item: listing them, changing or
// removing one, and making the item's anyone-with-the-link permission match a
// wanted role (the share step of uploads and the sharing dialog).
//
// Every call is one request (set_link_sharing: a listing, then at most one
// change) through send_with_retry, on the caller's thread; they share nothing
// but the client, so any number may run at once. Roles are compared exactly:
// "Reader" is not "reader". Nothing here logs or touches a task.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "core/lib/pack.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// True for the roles callers may give: "reader", "commenter", "writer".
bool is_share_role(std::string_view role);

// The `permissions` array of a reply object, each element read as a Perm;
// elements that do not read are skipped, and anything else gives none.
std::vector<Perm> perms_member(const nlohmann::json& reply);

// The start of every failure of a permission list that cannot be read whole.
inline constexpr std::string_view kPermissionsUnreadable = "Danh sách quyền chia sẻ trên Drive không đọc được";

// The permissions of item `id` in reply order, page after page (100 a page).
// Elements that do not read as a Perm (no `id`, a field of the wrong type) are
// left out. Fails with the request's error, and with kPermissionsUnreadable
// when a 2xx page is not an object with a `permissions` array, a next-page
// token comes twice, or the pages pass 100.
Result<std::vector<Perm>> list_permissions(const GoogleClient& client, std::string_view id,
                                           const CancelToken& cancel);

// Sets the role of permission `pid` of item `id`. A role other than the three
// fails with "Quyền không hợp lệ: {role}" before any request.
Result<void> update_permission(const GoogleClient& client, std::string_view id, std::string_view pid,
                               std::string_view role, const CancelToken& cancel);

// Removes permission `pid` of item `id`.
Result<void> delete_permission(const GoogleClient& client, std::string_view id, std::string_view pid,
                               const CancelToken& cancel);

// Gives the user with e-mail `address` role `role` on item `id`, with
// Google's invitation mail when `notify` is set, carrying `message` when it is
// not empty (no mail, no message). A role other than the three fails with
// "Quyền không hợp lệ: {role}" before any request.
Result<void> invite_user(const GoogleClient& client, std::string_view id, std::string_view address,
                         std::string_view role, bool notify, std::string_view message, const CancelToken& cancel);

// The first permission of type "anyone" in `perms`, or null.
const Perm* anyone_permission(const std::vector<Perm>& perms);

// Makes the first anyone permission of item `id` match `role`: the empty role
// removes it, another role changes it (nothing is sent when it already has that
// role), and with none present a non-empty role creates one that only the link
// reaches (allowFileDiscovery false). The role is checked before any request
// ("", "reader", "commenter", "writer"); a failed listing changes nothing.
Result<void> set_link_sharing(const GoogleClient& client, std::string_view id, std::string_view role,
                              const CancelToken& cancel);

}  // namespace brimvale
