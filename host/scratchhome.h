#pragma once
// The private folder in which the built-in interpreter makes the folders that the run's scratch
// names stand for (test, test.ahead and the folders below them). Whoever writes the intake
// folder can put a link, a file or a folder of their own at those names, or swap one in while an
// unpacker writes there or a packer reads and removes. So while a home is made, a DOS path whose
// first component is a scratch name lies in the home instead: a folder the run made itself in
// the working directory, readable by its user alone, and reached only through its descriptor,
// whatever anyone renames meanwhile. The scratch names in the working directory are then never
// looked at. Without a home (an outside interpreter, the dosshell program) those names are
// looked up in the working directory as always.

#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "host/result.h"

namespace host {

class scratchhome {
 public:
  // Removes the homes that stopped runs left in the working directory (this user's folders whose
  // names begin with prefix), then makes a new one there, of mode 0700, and has names lie in it
  // while this lives. Where none can be made, the names lie nowhere meanwhile: every path of
  // them fails, and nothing of those names in the working directory is used instead. One home
  // at a time.
  scratchhome(std::string_view prefix, std::vector<std::string> names);
  scratchhome(const scratchhome&) = delete;
  scratchhome& operator=(const scratchhome&) = delete;
  // Removes the home and everything in it, wherever it has been renamed to in the folder.
  ~scratchhome();
  // The same, at once, and the reason it could not be done whole (the next run removes what
  // is left, as it removes a stopped run's).
  status remove();

  // The reason none could be made; nothing when one was.
  const status& made() const { return made_; }
  // The home's name in the working directory, as made.
  const std::string& name() const { return name_; }

 private:
  status made_;
  std::string name_;
};

// Where the last component of a DOS path lies: the folder that holds it, open, and its name
// there. Below the home for a path whose first component is a scratch name while a home is made,
// every folder on the way opened from the one above it without following a link; otherwise the
// folder part as mapdospath finds it (a DOS program's own folders, links followed) and the name
// as it matches there.
struct placed {
  file folder;
  std::string name;
  bool inhome = false;
};
result<placed> placeof(std::string_view dospath);

// The folder a DOS path names, opened without following a link at it.
result<file> openfolder(std::string_view dospath);

// True while a home is made and dospath's first component is one of its names.
bool inscratchhome(std::string_view dospath);

// Removes the entry name of the working directory itself, with everything in it, when it is a
// folder of this user's that no other user may write (isownfolder): what an earlier run under
// another interpreter left of a scratch folder. Anything else of the name stays (EPERM).
status removeownfolder(std::string_view name);

// What md, deldir and the unpack ahead do to folders, for DOS paths placed as placeof places
// them. A folder made in the home is of this user alone (mode 0700).
status makefolder(std::string_view dospath);
// Removes the folder dospath names, with everything in it (see removetree), or the link there;
// EINVAL for anything else, which stays.
status removefolder(std::string_view dospath);
// Renames the folder from over the empty folder to (or to a free name).
status renamefolder(std::string_view from, std::string_view to);

}  // namespace host
