#pragma once
// What an ordinary file looked like at one moment, so that a later look can tell whether it
// changed meanwhile: a file still being written shows a new length or new times.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

namespace host {

struct filesnapshot {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // modification time, nanoseconds since the epoch
  std::int64_t changed = 0;   // status change time, nanoseconds since the epoch

  static filesnapshot of(const struct stat& st);
  // The same file: device and inode, whatever it is called.
  bool samefile(const filesnapshot& other) const;
  // The same file with the same length and times: nothing has written to it in between.
  bool unchanged(const filesnapshot& later) const;
};

// A look at the ordinary file a DOS name gives, with links followed.
struct namedfile {
  std::string hostpath;      // the name, mapped
  filesnapshot facts;        // of the file itself
  std::uint64_t links = 0;   // names the file has in all (hard links)
  bool islink = false;       // the name itself is a symbolic link
};

// nullopt unless dospath names an ordinary file (links followed) that this process may read.
// Nothing is opened, so a FIFO or a device of that name is never touched.
std::optional<namedfile> lookatfile(std::string_view dospath);

// True when dospath still gives the file noted, with its length and times unchanged.
bool unchangedsince(std::string_view dospath, const filesnapshot& noted);

// The file an open handle is, or a host path gives (links followed; a folder too).
std::optional<filesnapshot> snapshotof(const file& f);
std::optional<filesnapshot> snapshotofhostpath(const std::string& hostpath);
// The ordinary files of a host folder whose names match a DOS wildcard pattern (see
// doswildcardmatch), links followed.
std::vector<filesnapshot> snapshotsmatching(const std::string& hostfolder, std::string_view pattern);

}  // namespace host
