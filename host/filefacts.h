#pragma once
// What one look at a file tells, and the looks by name: what a name gives now, and whether it is
// still the file noted earlier, unchanged. A file still being written shows by a new length or
// new times. The facts of an open file are asked of its handle (see file.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

struct stat;

namespace host {

// The two words of a DOS time stamp, from the file's modification time in local time.
// Dates before 1980 clamp to 1980-01-01 00:00:00, dates past 2107 to 2107-12-31 23:59:58.
struct dosstamp {
  std::uint16_t time = 0;  // seconds/2 in bits 0-4, minutes 5-10, hours 11-15
  std::uint16_t date = 0;  // day in bits 0-4, month 5-8, years since 1980 9-15
  bool operator==(const dosstamp&) const = default;
};

// Which file a name or a handle stands for: a rename over a name makes it another file.
struct fileidentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const fileidentity&) const = default;
};

// What one look at a file tells, taken together: its length, its DOS time stamp, which file it
// is, and the host's own times to the nanosecond, by which a file still being written shows.
struct filefacts {
  std::uint64_t length = 0;
  dosstamp stamp;
  fileidentity identity;
  std::int64_t modified = 0;    // modification time, nanoseconds since the epoch
  std::int64_t changed = 0;     // status change time, likewise
  std::uint64_t allocated = 0;  // bytes of storage the file holds
  std::uint64_t links = 0;      // names the file has in all (hard links)
  std::uint32_t mode = 0;       // the Unix mode, type bits included (a ZIP member keeps it)
  std::uint32_t owner = 0;      // the owner's user id
  bool regular = false;         // an ordinary file
  bool directory = false;

  // The same file: device and inode, whatever it is called now.
  bool samefile(const filefacts& other) const { return identity == other.identity; }
  // The same file as earlier, with the same length and times: nothing has written to it since.
  bool unchangedsince(const filefacts& earlier) const {
    return samefile(earlier) && length == earlier.length && modified == earlier.modified &&
           changed == earlier.changed;
  }
};

// The facts one stat() of a file gave; for the host layer's own looks.
filefacts factsfrom(const struct stat& st);

// A folder of this process's user that no other user may write (its group's write is the
// umask's choice): one the run made, not one that another user put in its place.
bool isownfolder(const filefacts& facts);

// A name as the host spells it, and what it gives.
struct namedfile {
  std::string hostpath;  // the name, mapped
  filefacts facts;       // of what it names, links followed; a dangling link is neither kind
  bool islink = false;   // the name itself is a symbolic link

  // The last component of hostpath: the name as its folder spells it.
  std::string_view name() const;
};

// What a DOS path names now (links followed), or a host path ("" is the working directory).
result<filefacts> factsof(std::string_view dospath);
result<filefacts> factsofhostpath(const std::string& hostpath);

// The entry that matches a name in a host folder that mapdospath gave, as mapnamein matches it:
// of any kind, and a dangling link too.
result<namedfile> entryin(const std::string& hostfolder, std::string_view name);

// What the entry dospath names is, and for a link what it leads to, links followed; nothing is
// opened.
result<namedfile> lookatentry(std::string_view dospath);

// The ordinary file (links followed) that dospath names, when this process may read it: EISDIR
// for a folder, EINVAL for anything else that is no ordinary file (a dangling link among them).
// Nothing is opened, so a FIFO or a device of that name is never touched.
result<namedfile> lookatfile(std::string_view dospath);

// True when dospath still gives an ordinary file, the one noted, with its length and times as
// they were.
bool unchangedsince(std::string_view dospath, const filefacts& noted);

// The ordinary files of a host folder whose names match any of the DOS wildcard patterns (see
// doswildcardmatch), links followed: one read of the folder for all of them.
std::vector<filefacts> filesmatching(const std::string& hostfolder,
                                     std::span<const std::string_view> patterns);

}  // namespace host
