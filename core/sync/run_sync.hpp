// One run of one Drive or NAS sync pair: list both sides, plan, hand the work
// to one worker per item, remember what both sides hold. (A Photos pair only
// sends: its branch after the local scan is core/sync/photos_sync.hpp.)
//
//   run_sync       the engine (SyncEngine), in four steps: the sides prepared
//                  (the local folder here, the destination by its SyncSide,
//                  core/sync/side.hpp: checked, then listed side by side), the
//                  paths paired and planned (core/sync/plan.hpp) under the
//                  guards below, the queue, and the end (the pool, the state)
//   sync_item_task one worker: an upload, a download or a deletion, under
//                  retry_item (four attempts, 1/3/9 s), acted out by the side
//
// What a run guarantees besides the plan's table:
//   - nothing is deleted on either side when a listing has holes (an
//     unreadable folder, a Drive listing cut at its limit or with records that
//     did not read, a Drive name that cannot be a file name), when one side is
//     empty while `both` is not, when most of `both` is gone from one side at
//     once, or when the local folder had to be made; the run still copies and
//     writes one error line saying why and how many deletions were held;
//   - a root that lies on another file system than at the last run that
//     wrote the state (an unmounted share or disk, often with a marker file
//     left in its mount point) fails the run before anything is listed
//     (core/sync/root_fs.hpp); without a file system on record, a NAS folder
//     that is empty and no mount point while `both` is not fails it too;
//   - a root whose own name every walk leaves out ("x.part") fails the run:
//     it would always read as empty;
//   - a Drive destination folder that is gone or in the trash fails the run;
//   - the scans stop at the next folder once the task is cancelled;
//   - every write stays below the pair's folders and never goes through a
//     link there; a root that stops being the folder the run started with
//     (unmounted mid-run) fails each later item at once;
//   - a file about to be replaced (a download over a local file, a NAS upload
//     over a NAS file) goes to the run's trash folder first; deletions go to
//     the trash (local, NAS) or Drive's trash, never away;
//   - a name one side cannot hold (a Drive name that is no path segment here,
//     core/lib/names.hpp is_path_segment; a local or NAS name that is not
//     UTF-8) is left out with a log line on its side; it opens no hole, since
//     the other side can have no file of that name;
//   - the state file is written atomically, and only when the run returns a
//     result line and the pair still has the run's folder and destination;
//   - a Drive create is noted (path, size, time) in the pair's file
//     "{id}.creates" beside its state before it is sent, and stays noted
//     until a run has seen the file on Drive: a run killed while Drive held
//     the upload may leave a file that Drive shows only later, after the next
//     run made it again; the twin of the same size and time goes to Drive's
//     trash (core/sync/side_drive.cpp).
//
// Threads: run_sync runs on the job's thread and blocks until its pool ends;
// the workers run on the workers pool and share the SyncCtx.
#pragma once

#include <string>

#include "core/sync/engine.hpp"
#include "core/sync/side.hpp"
#include "platform/error.hpp"

namespace brimvale {

// The run. A Photos pair continues after the local scan in
// core/sync/photos_sync.hpp.
Result<std::string> run_sync(const SyncRunInput& run);

}  // namespace brimvale
