// The Drive trash: moving an item there (the file manager's trash command and
// the sync engine's deletions on Drive), deleting an item for ever, and
// emptying the trash (the file manager). Any thread; each call blocks for one
// request.
#pragma once

#include <string_view>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Sets trashed=true on item `id`. Fails with the routine's error or the
// reply's (a missing item is Fatal).
Result<void> trash_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

// Deletes item `id` for ever, whether or not it is in the trash (the file
// manager checks that first). Any 2xx is done; fails like trash_file.
Result<void> delete_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

// Deletes for ever every item in the user's trash. Any 2xx is done.
Result<void> empty_trash(const GoogleClient& client, const CancelToken& cancel);

}  // namespace brimvale
