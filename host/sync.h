#pragma once
// Making what was written durable: a file's data, the names in a folder, and two such syncs at
// once. Data written is on the disk only once its file is synced, and a name made, renamed or
// removed only once its folder is; either may also get there earlier, in any order.

#include <functional>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/result.h"

namespace host {

// The file's data, and its length, on the disk (fdatasync). Fails when the file system reports a
// write that failed (EIO) or refuses to sync.
status syncdata(const file& f);

// Starts the file's data written that is not on the disk yet on its way there, without waiting
// for it (sync_file_range): a syncdata later then finds most of it written. A hint: where the
// file system cannot, nothing happens, and syncdata still does all.
void startwriteout(const file& f);

// The data of every file on the disk, synced at the same time from a few threads: a file system
// that commits its journal once for the syncs that wait on it together (ext4) then pays for a
// few commits, not one a file. Each file's own outcome, in order: a failure is reported once,
// so it must reach whoever decides on that file.
std::vector<status> syncdataall(const std::vector<const file*>& files);

// The names in a host folder (one that mapdospath gave) on the disk: the folder's fsync.
status syncfolder(const std::string& hostfolder);
// The names in a folder held open on the disk.
status syncfolder(const file& folder);

// Runs both syncs at the same time, the second on a helper thread: a file system that commits
// its journal once for the syncs that wait on it together (ext4) then pays for one commit, not
// two. Success when both succeeded, else the failure of the first that failed.
status synctogether(const std::function<status()>& first, const std::function<status()>& second);

}  // namespace host
