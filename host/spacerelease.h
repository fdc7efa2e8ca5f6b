#pragma once
// Removing files without waiting for their storage to be given back.
//
// Removing a file's last name also frees its blocks, and on some file systems (ext4 without a
// journal and mounted with discard, for one) the call then waits for the device to discard them:
// a fraction of a millisecond per file, most of what a run of small files waits for. A file that
// is held open while its name is removed is freed only when the last descriptor closes, so the
// removal holds it open and a background thread does the closing. The name is gone when the
// removal returns, exactly as before; only the freeing of the space comes a little later.

#include <string>

#include "host/result.h"

namespace host {

// Closes fd on the background thread: the descriptor is the caller's no longer. When many are
// still waiting to be closed it is closed at once instead.
void releaselater(int fd);

// Removes the name path (an ordinary file, as the caller found it).
status removereleasinglater(const std::string& path);

// Waits until the storage of every file removed so far has been given back; true when there was
// any to wait for. For whatever needs that space: a copy that found the disk full, an outside
// program, a repack.
bool awaitreleases();

// True when the storage of a removed file was given back within the last second. The file system
// may count that space free only a moment after the last close (seen on tmpfs under load), so a
// copy that finds the disk full just then is worth another try.
bool releasedrecently();

}  // namespace host
