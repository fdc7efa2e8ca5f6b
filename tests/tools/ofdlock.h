#pragma once
// The board node programs' own byte-range locking, straight on the kernel so that they share no
// locking code with the catalogue: open-file-description locks, as a second node would hold them.

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace nodetool {

// Sets a lock of type (F_RDLCK, F_WRLCK or F_UNLCK) on length bytes at offset; with wait, waits
// until it can be had, without, fails at once when another lock is in the way.
inline bool lockrange(int fd, off_t offset, off_t length, short type, bool wait) {
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = offset;
  lk.l_len = length;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lk) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// True when another handle holds a lock that a write lock on length bytes at offset would meet.
inline bool lockedbyanother(int fd, off_t offset, off_t length) {
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = offset;
  lk.l_len = length;
  return fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

}  // namespace nodetool
