// The rules a sync pair obeys once it is saved, as pure functions: the three
// directions, the name a blank name becomes, the nesting test between two
// folders, and when the scheduler finds a pair due.
//
// Paths are Linux paths: "/" separates components, repeated separators and "."
// components do not count, a trailing separator does not count, and every
// other component must match byte for byte. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sync/pair.hpp"

namespace brimvale {

// "up", "down" and "two" stay; anything else (case differs, empty) is "two".
std::string normalize_mode(std::string_view mode);

// The direction label of a run's title: "Máy → nơi lưu", "Nơi lưu → máy",
// "Hai chiều".
std::string_view mode_label(std::string_view mode);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// The name a pair with a blank name gets: the last component of its local
// folder, or "Đồng bộ" when the path has none (the root).
std::string default_pair_name(std::string_view local);

// True when `a` lies inside `b` or `b` inside `a`; equal paths count as inside.
// Compared component by component as written.
bool paths_nested(std::string_view a, std::string_view b);

// The same test on the paths as written and on their real locations (links
// resolved as far as the paths exist), so a link to a folder does not hide
// that the two are one.
bool folders_nested(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the scheduler starts the pair at Unix time `now` (seconds): switched
// on, a schedule set, and at least `every` minutes since `last`. The
// difference saturates, so a stored time far in the past or the future never
// wraps around.
bool pair_due(const Pair& p, std::int64_t now);

}  // namespace brimvale
