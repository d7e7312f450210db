#include "app/share/share_set.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/commands/id_list.hpp"
#include "core/google/meta.hpp"
#include "core/google/permissions.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

const auto& share_req_table() {
  static const auto table = json_record(json::Tag<ShareReq>{});
  return table;
}

constexpr std::size_t kMaxInvitations = 50;
constexpr std::size_t kMaxAddressBytes = 254;

bool has_white_space(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string_view invitation_role(std::string_view role) { return role.empty() ? std::string_view("reader") : role; }

// The steps of one item; the first failure ends it.
Result<std::string> share_one(const GoogleClient& client, const std::string& id, const ShareReq& req,
                              const std::vector<std::string>& invitations, const CancelToken& cancel) {
  if (req.link) {
    if (Result<void> r = set_link_sharing(client, id, *req.link, cancel); !r) return fail(std::move(r.error()));
  }
  for (const std::string& address : invitations) {
    Result<void> r = invite_by_email(client, id, address, req.role, req.notify, req.msg, cancel);
    if (!r) return fail(std::move(r.error()));
  }
  if (req.restrict) {
    Result<Item> r = update_file(client, id, nlohmann::json{{"copyRequiresWriterPermission", *req.restrict}}, "", cancel);
    if (!r) return fail(std::move(r.error()));
  }
  return web_link(client, id, cancel);
}

}  // namespace


std::vector<std::string> normalize_emails(const std::vector<std::string>& emails) {
  std::vector<std::string> out;
  for (const std::string& e : emails) {
    std::string address = to_lower_unicode(trim_white_space(e));
    if (!address.empty()) out.push_back(std::move(address));
  }
  return out;
}

bool check_email(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  if (address.back() == '.') return false;
  if (has_white_space(address)) return false;
  return address.size() <= kMaxAddressBytes;
}

Result<std::vector<std::string>> check_share_request(const std::vector<std::string>& ids, const ShareReq& req) {
  if (Result<void> r = check_ids(ids); !r) return fail(std::move(r.error()));
  std::vector<std::string> invitations = normalize_emails(req.emails);
  for (const std::string& address : invitations) {
    if (!check_email(address)) return fail(fmt::format("Email không hợp lệ: {}", address));
  }
  if (invitations.size() > kMaxInvitations) return fail("Mỗi lần mời tối đa 50 email");
  // A role that every invitation would refuse is refused here, before the
  // first item's link access is changed.
  if (!invitations.empty() && !is_share_role(invitation_role(req.role))) {
    return fail(fmt::format("Quyền không hợp lệ: {}", invitation_role(req.role)));
  }
  return invitations;
}

Result<void> invite_by_email(const GoogleClient& client, std::string_view id, std::string_view address,
                             std::string_view role, bool notify, std::string_view msg, const CancelToken& cancel) {
  return invite_user(client, id, address, invitation_role(role), notify, trim_white_space(msg), cancel);
}

std::vector<ShareResult> share_items(const GoogleClient& client, const std::vector<std::string>& ids,
                                     const ShareReq& req, const std::vector<std::string>& invitations,
                                     const CancelToken& cancel) {
  std::vector<ShareResult> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    Result<std::string> link = share_one(client, id, req, invitations, cancel);
    if (link) {
      out.push_back({id, std::move(*link), ""});
    } else {
      out.push_back({id, "", error_text(link.error())});
    }
  }
  return out;
}

}  // namespace brimvale

namespace brimvale::json {

Status Codec<ShareReq>::read(const Value& v, ShareReq& out) {
  const auto& table = share_req_table();
  if (v.is_array() && v.items.size() < table.size) {
    return Unexpected(invalid_length(v.items.size(), "struct ShareReq with 6 elements"));
  }
  return table.read(v, out);
}

nlohmann::ordered_json Codec<ShareReq>::write(const ShareReq& req) { return share_req_table().write(req); }

}  // namespace brimvale::json
