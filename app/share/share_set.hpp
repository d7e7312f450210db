// Sharing Drive items by link and by invitation: the page's request
// `ShareReq`, the checks of its addresses, one invitation, and the run over a
// list of items that `share_set` answers with (one ShareResult per item).
//
// Items, their steps and their invitations run strictly one after another on
// the caller's thread; nothing is undone when a later step fails. Separate
// calls share only the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

struct ShareReq {
  // Role of anyone with the link: "" takes link access away, "reader",
  // "commenter" or "writer" give it; none leaves it as it is.
  std::optional<std::string> link;
  // Addresses to invite, as typed.
  std::vector<std::string> emails;
  // Role of the invited people; empty means "reader".
  std::string role;
  // Google mails every invited person.
  bool notify = false;
  // The message of that mail.
  std::string msg;
  // true: viewers and commenters may not download, print or copy; none: unchanged.
  std::optional<bool> restrict;
};

inline auto json_record(json::Tag<ShareReq>) {
  return json::record<ShareReq>("ShareReq", json::defaulted("link", &ShareReq::link),
                                json::defaulted("emails", &ShareReq::emails), json::defaulted("role", &ShareReq::role),
                                json::defaulted("notify", &ShareReq::notify), json::defaulted("msg", &ShareReq::msg),
                                json::defaulted("restrict", &ShareReq::restrict));
}

}  // namespace brimvale

// The request from the page: an object by key (missing keys take the defaults
// above, a key given twice is refused), or a list of exactly six values in
// declared order (the list form names every field: a shorter list is not a
// request). Fails with the JSON reader's message. This is how the argument
// reader reads it too.
template <>
struct brimvale::json::Codec<brimvale::ShareReq> {
  static Status read(const Value& v, ShareReq& out);
  static nlohmann::ordered_json write(const ShareReq& req);
};

namespace brimvale {


struct ShareResult {
  std::string id;    // the item id as given
  std::string link;  // its web link; empty when the item failed
  std::string err;   // empty on success, else the reply text of its first failure
};

inline auto json_record(json::Tag<ShareResult>) {
  return json::record<ShareResult>("ShareResult", json::required("id", &ShareResult::id),
                                   json::required("link", &ShareResult::link), json::required("err", &ShareResult::err));
}

// Each text trimmed of Unicode white space and lower-cased; empty ones
// dropped; order and repeats kept.
std::vector<std::string> normalize_emails(const std::vector<std::string>& emails);

// The address rule: an "@" that is not the first character, a domain part
// (after the first "@") that is not empty, holds "." and does not start with
// it, no "." at the very end, no white space, and fewer than 255 bytes.
bool check_email(std::string_view address);

// Everything share_set checks before it builds a client or sends anything:
// the ids (1 to 500), each address, at most 50 of them, and, when there are
// addresses, the invitation role. Returns the invitation list.
Result<std::vector<std::string>> check_share_request(const std::vector<std::string>& ids, const ShareReq& req);

// Invites `address` to item `id` as `role` ("" is "reader"), with Google's
// mail when `notify` is set (carrying `msg` when it is not blank).
Result<void> invite_by_email(const GoogleClient& client, std::string_view id, std::string_view address,
                             std::string_view role, bool notify, std::string_view msg, const CancelToken& cancel);

// Runs the request over every id in order (link access, invitations, the
// copy restriction, then the web link) and returns one result per id.
std::vector<ShareResult> share_items(const GoogleClient& client, const std::vector<std::string>& ids,
                                     const ShareReq& req, const std::vector<std::string>& invitations,
                                     const CancelToken& cancel);

}  // namespace brimvale
