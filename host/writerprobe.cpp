// Telling a file still being written by the read lease the host will not grant then.
#include "host/writerprobe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "host/file.h"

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

// The file itself rather than a link to it, so that the open below need not follow one.
std::optional<std::string> targetof(const namedfile& file) {
  if (!file.islink) return file.hostpath;
  char* resolved = ::realpath(file.hostpath.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

}  // namespace

writerstate probewriters(const namedfile& file) {
  std::optional<std::string> path = targetof(file);
  if (!path) return writerstate::unknown;
  int fd;
  do {
    fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Refused for a write lease that another process holds (as a file server does for a client
  // that holds the file under an oplock and writes it): that holder is the writer. A blocking
  // open would wait for the lease to be given up and then read whatever had arrived by then.
  if (fd < 0)
    return errno == EWOULDBLOCK || errno == EAGAIN ? writerstate::writing : writerstate::unknown;
  host::file opened(fd);
  result<filefacts> now = factsof(opened);
  if (!now) return writerstate::unknown;
  // Another file under the name since the look: it is being replaced.
  if (!now->regular || !now->samefile(file.facts)) return writerstate::writing;

  ignorebreaknotices();
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return writerstate::none;
  }
  // EACCES: not the file's owner and no CAP_LEASE; EINVAL: no leases on this file system.
  return (errno == EAGAIN || errno == EBUSY) ? writerstate::writing : writerstate::unknown;
}

}  // namespace host
