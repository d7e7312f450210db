// ShareInfo: how one Drive item is shared, as the sharing dialog shows it,
// and `get_share_info`, which reads it.
//
// One request normally serves the whole record, the permissions coming with
// the item's metadata; only when that gives no readable permission is the
// list asked for separately, and a failure of that second request is dropped
// (the record then has no permissions). Any thread; blocks for the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "core/lib/pack.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

struct ShareInfo {
  std::string id;      // the id the caller asked for
  std::string name;    // the item's name; empty when Drive gave no text
  std::string link;    // its webViewLink as given; empty when none (no fallback link)
  std::string anyone;  // role of the first "anyone" permission; empty when none
  bool restrict = false;   // viewers and commenters may not download, print or copy
  bool can_share = true;   // false only when Drive says canShare is false
  std::vector<Perm> perms;  // every permission, in Drive's order
};

inline auto json_record(json::Tag<ShareInfo>) {
  return json::record<ShareInfo>(
      "ShareInfo", json::required("id", &ShareInfo::id), json::required("name", &ShareInfo::name),
      json::required("link", &ShareInfo::link), json::required("anyone", &ShareInfo::anyone),
      json::required("restrict", &ShareInfo::restrict), json::required("can_share", &ShareInfo::can_share),
      json::required("perms", &ShareInfo::perms));
}

// The page's form: the seven keys in declared order, every one written, each
// permission with its six keys.
nlohmann::ordered_json share_info_to_json(const ShareInfo& info);

// Reads the sharing state of item `id`. Fails only with the error of the
// metadata request; a reply lacking members, or of another shape, gives the
// defaults above.
Result<ShareInfo> get_share_info(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

}  // namespace brimvale
