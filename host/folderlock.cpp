// An exclusive flock on a folder's own descriptor.
#include "host/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace host {

folderlock folderlock::workingdirectory() {
  folderlock lock;
  int fd;
  do {
    fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lock;
  lock.handle_ = file(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.state_ = state::held;
  } else if (errno == EWOULDBLOCK) {
    lock.state_ = state::heldbyanother;
  } else {
    lock.handle_.close();
  }
  return lock;
}

}  // namespace host
