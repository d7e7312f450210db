// Leftovers of processes that are gone: what a job writes for a while and
// removes itself, unless the process was killed first.
//
//   job temporary folders   "{letter}{task id}-{process id}" below the jobs'
//                           temporary root (the pack step's "t…", a
//                           download's "d…"), nothing but the job's own files
//   a job's part files      the ones a download or NAS upload made in the
//                           user's folders, noted in its record folder "o…"
//                           there (JobParts, core/lib/job_temp.hpp)
//   staged parts            ".brimvale-{process id}-{n}.part" inside a
//                           synchronised tree, a copy that never took its name
//                           (and the ".part" a NAS copy writes beside it)
//
// A leftover is recognised by the process id in its name: it is removed only
// when no process of that id runs (so never while its writer lives, also when
// another copy of the program runs at the same time). This process removes its
// own job folders on quit.
//
// Functions only; blocking (file-system calls); any thread. Links are never
// followed, and nothing outside the given folders is touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brimvale {

// The process id in a job temporary folder's name, or none for any other name.
std::optional<pid_t> job_temp_pid(std::string_view name);
// The process id in a staged part's name, or none for any other name.
std::optional<pid_t> staged_part_pid(std::string_view name);

// Removes, with everything in them, the job folders below `temp_root` whose
// process is gone, and with `also_own` this process's too, and first the part
// files their records note (each only while it is still the file the job
// made). How many folders went. A root that is a link, someone else's, or
// writable by others is left alone.
std::uint64_t sweep_job_temp(const std::filesystem::path& temp_root, bool also_own = false);

// Removes the staged parts of gone processes anywhere below `tree` (the
// folders every walk leaves out, the trash among them, are not entered). How
// many went.
std::uint64_t sweep_staged_parts(const std::filesystem::path& tree);

}  // namespace brimvale
