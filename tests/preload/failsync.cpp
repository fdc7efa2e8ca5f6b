// libfailsync.so, preloaded into a program (LD_PRELOAD) to stand for a disk that cannot make some
// writes durable: every fsync and fdatasync of a file or folder whose path ends with
// $STOWIT_FAILSYNC fails with EIO, as a failed write-back reports it; every other one is passed
// to the C library. With $STOWIT_NORENAMEFLAGS set it also stands for a file system that knows
// no flags to renameat2 (CIFS, NFS, many FUSE file systems): a rename with flags fails with
// EINVAL, as theirs does.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool failing(int fd) {
  const char* suffix = getenv("STOWIT_FAILSYNC");
  if (suffix == nullptr || *suffix == '\0') return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t length = strlen(suffix);
  return static_cast<size_t>(n) >= length && strcmp(path + n - length, suffix) == 0;
}

template <class fn>
fn next(const char* name) {
  return reinterpret_cast<fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  if (failing(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
                         unsigned flags) {
  const char* noflags = getenv("STOWIT_NORENAMEFLAGS");
  if (flags != 0 && noflags != nullptr && *noflags != '\0') {
    errno = EINVAL;
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(olddir, oldpath, newdir, newpath, flags);
}
