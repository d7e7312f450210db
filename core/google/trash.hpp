// Moving a Drive item to the trash (the file manager's trash command and the
// sync engine's deletions on Drive). Any thread; blocks for one call.
#pragma once

#include <string_view>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Sets trashed=true on item `id`. Fails with the routine's error or the
// reply's (a missing item is Fatal).
Result<void> trash_file(const GoogleClient& client, std::string_view id, const CancelToken& cancel);

}  // namespace brimvale
