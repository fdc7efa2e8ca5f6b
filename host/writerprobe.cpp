// Telling a file still being written by the read lease the host will not grant then.
#include "host/writerprobe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace host {

namespace {

// A writer that opens the file while the lease is held makes the host signal the holder with
// SIGIO, whose default is to end the process. The lease goes again at once, so the notice is of
// no use; a handler someone else installed is left alone.
void ignorebreaknotices() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGIO, &ignore, nullptr);
    }
  });
}

}  // namespace

writerstate probewriters(const file& f) {
  if (!f.isopen()) return writerstate::unknown;
  int fd = f.fd();
  ignorebreaknotices();
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return writerstate::none;
  }
  // EACCES: not the file's owner and no CAP_LEASE; EINVAL: no leases on this file system.
  return (errno == EAGAIN || errno == EBUSY) ? writerstate::writing : writerstate::unknown;
}

}  // namespace host
