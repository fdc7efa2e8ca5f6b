// An exclusive flock on a folder's own descriptor.
#include "host/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace host {

result<folderlock> folderlock::workingdirectory() {
  int fd;
  do {
    fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  file handle(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return lasterror();
  return folderlock(std::move(handle));
}

}  // namespace host
