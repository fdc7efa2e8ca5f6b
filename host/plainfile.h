#pragma once
// Files taken from a folder that strangers write: uploads, FILES.BBS and tickets in the intake
// folder. Whoever writes that folder can put a link or a second name of any file there, or swap
// a name for one at any moment, so such a file is opened once, by a plain open: never through a
// symbolic link, never waiting (for a FIFO, a device, or a write lease that another process
// holds), never as a terminal, and only when it is an ordinary file with no name but this one.
// Everything done with it afterwards (its facts, its bytes, its copy, its stamp, its unpack)
// goes through that open; nothing a link points at is ever opened.

#include <memory>
#include <string>
#include <string_view>

#include "host/file.h"
#include "host/filefacts.h"
#include "host/result.h"

namespace host {

// A plain file, open, as the open found it.
struct plainfile {
  file handle;
  filefacts facts;       // of the open file, from the open itself
  std::string hostpath;  // its name, mapped

  // The last component of hostpath: the name as its folder spells it.
  std::string_view name() const;
};

// A plain file shared by the steps that use it, and by the holdings of it (heldfiles.h).
using heldfile = std::shared_ptr<const plainfile>;
// Shares a plain file. When its last holder lets it go, it is closed on the background thread
// (spacerelease.h): an upload erased while held is freed by that close, which some file systems
// make wait for the disk to discard its blocks.
heldfile share(plainfile opened);

// Opens the file dospath names, read-only or, with forupdate, for reading and writing. Fails
// with ELOOP for a symbolic link, EMLINK for a file with more than one name, EISDIR for a
// folder, EINVAL for anything else that is no ordinary file (a FIFO, a device, a socket), ENOENT
// when nothing is there (or the file lost its name meanwhile), and EWOULDBLOCK when another
// process holds a write lease on it (the holder, a file server for one, is still writing it);
// an open for update waits for a lease's holder to let go instead, as any open of it would.
result<plainfile> openplain(std::string_view dospath, bool forupdate = false);

// The same, shared.
result<heldfile> holdplain(std::string_view dospath);
// An ordinary file opened read-only the same way, whatever other names it has: for a DOS
// program's own file, which is no upload.
result<heldfile> holdregular(std::string_view dospath);

// Why what an entry is keeps it from being a plain file, as openplain fails (0 when it is one).
int notplain(const filefacts& entry, bool islink);

// A second open of the file f holds, never of its name (through /proc/self/fd): for writing to
// a file that was opened read-only. Fails when the system gives no such way.
result<file> reopen(const file& f, bool forupdate);

// What the entry dospath names is, itself: a link is not followed (lstat).
result<filefacts> entryfactsof(std::string_view dospath);

// True when held is unchanged since noted (the same file, length and times) and dospath still
// names it, itself: a file still being written shows by a new length or times, and one replaced
// by another under its name by the name giving another file.
bool unchangedsince(std::string_view dospath, const plainfile& held, const filefacts& noted);

// Removes the entry dospath names when it is the file of identity itself; ENOENT when the name
// gives another file now (or nothing), which stays. Nothing is opened by the name: a file held
// (share) is freed when its last holder lets it go.
status removeif(std::string_view dospath, const fileidentity& identity);

}  // namespace host
