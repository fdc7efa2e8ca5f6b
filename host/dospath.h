#pragma once
// DOS path names mapped onto the host file system.
//
// Both '\' and '/' separate. "X:" names drive X; a path that starts with a separator is on the
// current drive's root. The root of the current drive, and of every drive without a mapping of
// its own, is $DOSROOT (default "/"); $DOSDRIVE_X maps drive X. Other paths are relative to the
// working directory. Each component is matched to an existing directory entry without regard to
// ASCII case (an exact match first), as a FAT volume behaves; a component that matches nothing
// is kept as written, so new files and folders get the name as written.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "host/result.h"

namespace host {

// What mapping a path learned of its last entry on the way: a lookup has to look at the entry
// anyway, and a caller that would examine it at once can take that answer instead of asking the
// file system again (each such call was a measurable part of a run).
struct lastentry {
  enum class known { nothing, absent, present };
  known state = known::nothing;
  struct stat st {};  // lstat() of the entry when present
};

// The host path that a DOS path names. Never fails: unmatched components are kept as written.
std::string mapdospath(std::string_view dospath, lastentry* seen = nullptr);

// The host path of a name in a host folder that mapdospath gave, matched the same way.
std::string mapnamein(const std::string& hostfolder, std::string_view name,
                      lastentry* seen = nullptr);

// stat() and lstat() of a path just mapped, answered from what the mapping saw when that is the
// same answer: a missing entry is missing (ENOENT), a present one that is no link is what lstat
// said.
result<struct stat> statmapped(const std::string& path, const lastentry& seen);
result<struct stat> lstatmapped(const std::string& path, const lastentry& seen);

// Tells the mapping about an entry this process adds to (or removes from) a host folder, so that
// what it knows of the folder stays usable. Made before the change: a change by anyone else before
// it is seen as usual; one made by another process between the two calls may go unseen by later
// lookups of other spellings, which then create a name as written instead of matching it.
class folderchange {
 public:
  explicit folderchange(std::string hostfolder);
  // For the entry a host path that mapdospath gave names: its folder, as the mapping keys it;
  // name is set to the entry's name there.
  static folderchange ofentry(const std::string& hostpath, std::string& name);
  void added(std::string_view name);
  void removed(std::string_view name);

 private:
  std::string folder_;
  bool current_ = false;
};

// ASCII-only case folding, as DOS compares names.
char dosupper(char c);
std::string dosupper(std::string_view text);
bool dosnameequal(std::string_view a, std::string_view b);

}  // namespace host
