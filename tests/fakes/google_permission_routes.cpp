// Drive v3 permissions of the fake: permissions.list (with pageSize and
// pageToken), .create, .update and .delete under
// /drive/v3/files/{fileId}/permissions, as Drive documents them.
//
// A file's permissions live in its metadata under "permissions" (an array of
// permission resources), so files.get with a `fields` selector that names
// `permissions(...)` shows them too, as Drive does. Tests may put any
// permissions there (two "anyone" entries, entries without an id, ...).
#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

namespace {

using nlohmann::json;

const std::set<std::string> kTypes = {"user", "group", "domain", "anyone"};
const std::set<std::string> kRoles = {"owner", "organizer", "fileOrganizer", "writer", "commenter", "reader"};

void bad_request(FakeGoogle::Call& c, const std::string& message, std::string_view reason) {
  c.error(400, message, reason);
}

// The file's permission array (created empty when missing), or null when the
// file is not in the table (the 404 is then already set).
json* permissions_of(FakeGoogle::Call& c) {
  const std::string& id = c.param("fileId");
  auto it = c.fake.table().find(id);
  if (it == c.fake.table().end()) {
    c.file_not_found(id);
    return nullptr;
  }
  json& perms = it->second.meta["permissions"];
  if (!perms.is_array()) perms = json::array();
  return &perms;
}

std::string fields_or(const FakeGoogle::Call& c, std::string_view fallback) {
  return c.query("fields").value_or(std::string(fallback));
}

constexpr std::string_view kPermissionFields = "kind,id,type,role";

// The permission {permissionId} of the file: its place in `perms`, which is
// set to the file's list, or left null after answering 404.
json::iterator permission_of(FakeGoogle::Call& c, json*& perms) {
  json* list = permissions_of(c);
  if (!list) return {};
  const std::string& pid = c.param("permissionId");
  auto it = std::find_if(list->begin(), list->end(), [&](const json& p) { return text_member(p, "id") == pid; });
  if (it == list->end()) {
    c.not_found(fmt::format("Permission not found: {}.", pid), "permissionId");
    return {};
  }
  perms = list;
  return it;
}

}  // namespace

void FakeGoogle::install_permission_routes() {
  route("GET", "/drive/v3/files/{fileId}/permissions", [](Call& c) {
    json* perms = permissions_of(c);
    if (!perms) return;
    // pageSize 1..100; without it (a file outside shared drives) the whole
    // list comes at once. Page tokens are opaque to the client.
    std::size_t page_size = perms->size();
    if (auto ps = c.query("pageSize")) {
      char* end = nullptr;
      const long v = std::strtol(ps->c_str(), &end, 10);
      if (ps->empty() || *end != '\0' || v < 1 || v > 100) {
        return bad_request(c, fmt::format("Invalid value '{}'. Values must be within the range: [1, 100]", *ps),
                           "invalid");
      }
      page_size = static_cast<std::size_t>(v);
    }
    std::size_t offset = 0;
    if (auto tok = c.query("pageToken"); tok && !tok->empty()) {
      if (!tok->starts_with("pp~")) return bad_request(c, "Invalid Value", "invalid");
      offset = std::strtoul(tok->c_str() + 3, nullptr, 10);
    }
    json page = json::array();
    for (std::size_t i = offset; i < perms->size() && i < offset + page_size; ++i) page.push_back((*perms)[i]);
    json out = {{"kind", "drive#permissionList"}, {"permissions", std::move(page)}};
    if (offset + page_size < perms->size()) out["nextPageToken"] = fmt::format("pp~{}", offset + page_size);
    c.json(200, select_fields(out, fields_or(c, "kind,permissions(kind,id,type,role)")));
  });

  route("POST", "/drive/v3/files/{fileId}/permissions", [](Call& c) {
    json* perms = permissions_of(c);
    if (!perms) return;
    std::optional<json> body = c.object_body(false);
    if (!body) return;
    const std::string type = text_member(*body, "type");
    const std::string role = text_member(*body, "role");
    if (type.empty()) return bad_request(c, "The permission type field is required.", "required");
    if (!kTypes.contains(type)) return bad_request(c, "The value of the field 'type' is invalid.", "invalid");
    if (role.empty()) return bad_request(c, "The permission role field is required.", "required");
    if (!kRoles.contains(role)) return bad_request(c, "The value of the field 'role' is invalid.", "invalid");
    const std::string email = text_member(*body, "emailAddress");
    if ((type == "user" || type == "group") && email.empty()) {
      return bad_request(c, "The permission emailAddress field is required.", "required");
    }
    if (type == "anyone" && body->contains("emailAddress")) {
      return bad_request(c, "The emailAddress field must not be set for type anyone.", "invalid");
    }

    json perm = {{"kind", "drive#permission"}, {"type", type}, {"role", role}};
    if (type == "anyone") {
      const bool discoverable = body->contains("allowFileDiscovery") && (*body)["allowFileDiscovery"] == true;
      perm["id"] = discoverable ? "anyone" : "anyoneWithLink";
      perm["allowFileDiscovery"] = discoverable;
    } else {
      perm["emailAddress"] = email;
      perm["id"] = c.fake.next_id();
    }
    // Sharing again with the same grantee changes the one permission it has.
    auto same = std::find_if(perms->begin(), perms->end(), [&](const json& p) {
      return text_member(p, "type") == type &&
             (type == "anyone" ? text_member(p, "id") == text_member(perm, "id") : text_member(p, "emailAddress") == email);
    });
    if (same != perms->end()) {
      (*same)["role"] = role;
      perm = *same;
    } else {
      perms->push_back(perm);
    }
    c.json(200, select_fields(perm, fields_or(c, kPermissionFields)));
  });

  route("PATCH", "/drive/v3/files/{fileId}/permissions/{permissionId}", [](Call& c) {
    json* perms = nullptr;
    auto it = permission_of(c, perms);
    if (!perms) return;
    std::optional<json> body = c.object_body(false);
    if (!body) return;
    if (body->contains("role")) {
      const json& role = (*body)["role"];
      if (!role.is_string() || !kRoles.contains(role.get<std::string>())) {
        return bad_request(c, "The value of the field 'role' is invalid.", "invalid");
      }
      (*it)["role"] = role;
    }
    c.json(200, select_fields(*it, fields_or(c, kPermissionFields)));
  });

  route("DELETE", "/drive/v3/files/{fileId}/permissions/{permissionId}", [](Call& c) {
    json* perms = nullptr;
    auto it = permission_of(c, perms);
    if (!perms) return;
    perms->erase(it);
    c.res.status = 204;
  });
}

}  // namespace brimvale::fakes
