#pragma once
// One run at a time in a folder: an exclusive lock on the folder itself, so no file appears that
// the board would see, and nothing is left behind when a run dies (the lock goes with it).

#include "host/file.h"

namespace host {

class folderlock {
 public:
  enum class state {
    held,           // this process holds the folder until the lock is destroyed or let go
    heldbyanother,  // another process holds it
    unavailable,    // the folder cannot be locked here (not readable, no locks on this file system)
    letgo,          // this process held it and let it go
  };

  // Locks the working directory, without waiting. The descriptor is closed on exec, so no
  // program the run starts keeps the folder locked after the run.
  static folderlock workingdirectory();

  state result() const { return state_; }

  // Lets the folder go, keeping the descriptor (and so the very folder) for takeagain.
  void letgo();
  // Takes the same folder again, without waiting: true when this process holds it now.
  bool takeagain();

  // The folder as opened, for the looks at names in it (see againrequest.h); not open when
  // unavailable.
  const file& folder() const { return handle_; }

 private:
  file handle_;
  state state_ = state::unavailable;
};

}  // namespace host
