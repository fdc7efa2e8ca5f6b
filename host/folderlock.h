#pragma once
// One run at a time in a folder: an exclusive lock on the folder itself, so no file appears that
// the board would see, and nothing is left behind when a run dies (the lock goes with it).

#include <utility>

#include "host/file.h"
#include "host/result.h"

namespace host {

// Held from the moment it is made until it is destroyed.
class folderlock {
 public:
  // Locks the working directory, without waiting: EWOULDBLOCK when another process holds it, any
  // other failure when the folder cannot be locked here (not readable, no locks on this file
  // system). The descriptor is closed on exec, so no program the run starts keeps the folder
  // locked after the run.
  static result<folderlock> workingdirectory();

 private:
  explicit folderlock(file handle) : handle_(std::move(handle)) {}

  file handle_;
};

}  // namespace host
