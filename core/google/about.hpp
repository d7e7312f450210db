// What Drive says about the signed-in user's whole Drive (about.get): the
// storage quota the file manager shows. One request through the request
// routine, on the caller's thread; any number at once.
#pragma once

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// The about reply holding storageQuota's limit and usage, as it stands
// (unread: Drive sends its sizes as texts and may leave either out). Fails
// with the request routine's error or the reply's.
Result<nlohmann::json> get_storage_quota(const GoogleClient& client, const CancelToken& cancel);

}  // namespace brimvale
