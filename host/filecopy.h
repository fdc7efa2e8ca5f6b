#pragma once
// Copying one file into place: written under a temporary name beside its target, made durable,
// and only then given the target's name, so that a name that shows the copy, even after a power
// cut, shows all of it.

#include <cstdint>
#include <ctime>
#include <string>

#include "host/file.h"

namespace host {

enum class copyoutcome {
  copied,      // the target holds the whole copy, durable
  notcreated,  // no temporary could be made (errno; EEXIST when another copy to the target is at
               // work)
  taken,       // the target's name was taken meanwhile and is left as it is
  failed,      // reading, writing or syncing failed (errno); nothing of the try is left
};

// Copies source, from its start, to the host path target with mode and the modification time
// modified (DOS COPY keeps a file's date and time). The temporary is ".copy-" and the target's
// name, held under a lock while in use; one nobody holds is what a copy killed or cut short left,
// and is removed first, so none ever piles up in the folder. With replace the target is replaced;
// without, its name is taken only while it is still free.
copyoutcome copyintoplace(const file& source, const std::string& target, std::uint32_t mode,
                          const struct timespec& modified, bool replace);

// True when copyintoplace in this process made the file and synced it before it took its name,
// and nothing has changed it since (same file, length and times): its data is on the disk, and
// only its folder's sync is still owed. Any other copy (one an outside interpreter made, one a
// run left behind) may never have been synced.
bool isdurablecopy(const filefacts& facts);

}  // namespace host
