// An exclusive flock on a folder's own descriptor.
#include "host/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace host {

namespace {

int flockwithretry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

folderlock folderlock::workingdirectory() {
  folderlock lock;
  int fd;
  do {
    fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lock;
  lock.handle_ = file(fd);
  if (flockwithretry(fd, LOCK_EX | LOCK_NB) == 0) {
    lock.state_ = state::held;
  } else if (errno == EWOULDBLOCK) {
    // The handle stays open here, so takeagain can try for the same folder later.
    lock.state_ = state::heldbyanother;
  } else {
    // A closed handle is what makes takeagain give up at once for an unavailable folder.
    lock.handle_.close();
  }
  return lock;
}

void folderlock::letgo() {
  if (state_ != state::held) return;
  // The descriptor stays open, so the lock has to be dropped explicitly.
  flockwithretry(handle_.fd(), LOCK_UN);
  state_ = state::letgo;
}

bool folderlock::takeagain() {
  if (state_ == state::held) return true;
  if (!handle_.isopen()) return false;
  // On failure state_ keeps its earlier value, letgo or heldbyanother, and a later call may try
  // again.
  if (flockwithretry(handle_.fd(), LOCK_EX | LOCK_NB) != 0) return false;
  state_ = state::held;
  return true;
}

}  // namespace host
