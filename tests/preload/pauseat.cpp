// libpauseat.so, preloaded into a run (LD_PRELOAD) to hold it at one moment of the folder lock's
// protocol, for as long as a test wants: with $STOWIT_PAUSEAT=letgo just before the run lets its
// intake folder go (its flock LOCK_UN), with request just before it leaves its request to go again
// (the mkdirat of .stowit-again). There, the first time only, it creates $STOWIT_PAUSEFILE and
// waits (up to a minute) for $STOWIT_RESUMEFILE to exist, then makes the call.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

template <class fn>
fn next(const char* name) {
  return reinterpret_cast<fn>(dlsym(RTLD_NEXT, name));
}

bool pausedonce = false;

void pauseif(const char* moment) {
  const char* at = getenv("STOWIT_PAUSEAT");
  const char* pausefile = getenv("STOWIT_PAUSEFILE");
  const char* resumefile = getenv("STOWIT_RESUMEFILE");
  if (pausedonce || at == nullptr || strcmp(at, moment) != 0 || pausefile == nullptr ||
      resumefile == nullptr)
    return;
  pausedonce = true;
  int fd = open(pausefile, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  struct stat st;
  const timespec tick = {0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && stat(resumefile, &st) != 0; ++waited)
    nanosleep(&tick, nullptr);
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if ((operation & LOCK_UN) != 0) pauseif("letgo");
  static auto real = next<int (*)(int, int)>("flock");
  return real(fd, operation);
}

extern "C" int mkdirat(int dirfd, const char* path, mode_t mode) {
  const char* request = ".stowit-again";
  size_t length = strlen(path), own = strlen(request);
  if (length >= own && strcmp(path + length - own, request) == 0) pauseif("request");
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirfd, path, mode);
}
