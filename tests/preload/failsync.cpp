// libfailsync.so, preloaded into a program (LD_PRELOAD) to stand for a disk that cannot make some
// writes durable: every fsync and fdatasync of a file or folder whose path ends with
// $STOWIT_FAILSYNC fails with EIO, as a failed write-back reports it; every other one is passed
// to the C library. With $STOWIT_NORENAMEFLAGS set it also stands for a file system that knows
// no flags to renameat2 (CIFS, NFS, many FUSE file systems): a rename with flags fails with
// EINVAL, as theirs does. With $STOWIT_FAILUNLINK set, every unlink of a path that ends with it
// fails with EIO; with $STOWIT_FAILWRITE, every pwrite to a file whose path ends with it.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool endswith(const char* path, const char* suffix) {
  size_t n = strlen(path), length = strlen(suffix);
  return n >= length && strcmp(path + n - length, suffix) == 0;
}

// The path given ends with the setting's value, when it is set.
bool named(const char* setting, const char* path) {
  const char* suffix = getenv(setting);
  return suffix != nullptr && *suffix != '\0' && path != nullptr && endswith(path, suffix);
}

bool failing(int fd, const char* setting = "STOWIT_FAILSYNC") {
  const char* suffix = getenv(setting);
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

extern "C" int unlink(const char* path) {
  if (named("STOWIT_FAILUNLINK", path)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  if (named("STOWIT_FAILUNLINK", path)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (failing(fd, "STOWIT_FAILWRITE")) {
    errno = EIO;
    return -1;
  }
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}
