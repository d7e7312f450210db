// Copying a Drive item into a Drive folder without moving any content through
// this machine: a file by one files.copy, a folder by listing it, creating its
// copy, then copying each child into that copy the same way, depth first,
// strictly one request at a time.
//
// The first failure stops the copy and is returned unchanged; what was made
// before it stays (there is no clean-up). A folder met a second time (Drive
// lists it inside itself or inside its own child) is not copied again: the
// rest of the tree is, and the call then fails naming the first such folder.
// Any thread; blocks for the whole tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// Copies `item` into folder `parent` under `name` (children keep their own
// names) and returns the number of files copied (folders count 0). Trashed
// children are not copied; a folder is read up to kChildrenLimit children.
Result<std::uint64_t> drive_copy_tree(const GoogleClient& client, const Item& item, std::string_view parent,
                                      std::string_view name, const CancelToken& cancel);

}  // namespace brimvale
