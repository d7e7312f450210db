// Which file system a synchronised root lies on, as the mount table names it.
//
// A share or a disk that is not mounted leaves its mount-point folder behind,
// often with a marker file in it: the folder looks like an emptied tree, and a
// run that took it for one would delete everything on the other side. So a
// pair's state remembers, for each root, the file system it lay on at the last
// run that ended with a result line, and a run whose root now lies on another
// fails before it lists anything.
//
// The name is "<type> <mount point>" of the mount holding the folder (or, when
// the folder is missing, its nearest existing parent). Device numbers are left
// out on purpose: a tmpfs or a network share gets a new one at every mount.
//
// Functions only; any thread. Only /proc and the folder's own status are read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/mounts.hpp"

namespace brimvale {

// The file system holding `dir` among `table`; empty when none can be named.
std::string file_system_of(const std::filesystem::path& dir, const std::vector<MountEntry>& table);

// The same with this process's mount table.
std::string file_system_of(const std::filesystem::path& dir);

// True when a root recorded on `was` now lies on `now`; an unknown side
// (nothing recorded yet, or no mount table) never counts as moved.
bool root_moved(std::string_view was, std::string_view now);

}  // namespace brimvale
