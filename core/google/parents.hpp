// Where a Drive item sits: the ids of its parent folders, and whether a
// folder lies at or below any of a set of items (the guard that stops a copy
// or a move of a folder into itself or its own sub-folder).
//
// One request per level climbed, one after another; no state outlives a call.
// Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// How many folders `is_inside` looks at, the given one included.
inline constexpr int kInsideSteps = 64;

// The text ids under "parents" in Drive's reply, in reply order; anything
// else there is skipped, and no "parents" array gives an empty list.
Result<std::vector<std::string>> get_parents(const GoogleClient& client, std::string_view id,
                                             const CancelToken& cancel);

// True when `folder` is one of `ids` (byte for byte) or one of its ancestors
// along first parents is, looking at most at kInsideSteps folders. "root" and
// a folder without parents end the walk with false; an error of get_parents
// ends it with that error (never a guess).
Result<bool> is_inside(const GoogleClient& client, std::string_view folder,
                       const std::vector<std::string>& ids, const CancelToken& cancel);

}  // namespace brimvale
