// durablefloor FOLDER FILE...: moves each file into FOLDER as a careful mover must before it may
// erase the original, one file after the other: copy, fdatasync the copy, fsync the folder,
// unlink the original. The floor that bench/throughput.sh holds a durable run against; bare
// system calls, as the bare tools of the plain floor are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool copyall(int from, int to) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

bool move(const std::string& source, const std::string& folder, int folderfd) {
  std::string base = source.substr(source.find_last_of('/') + 1);
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open((folder + "/" + base).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool done = out >= 0 && copyall(in, out) && ::fdatasync(out) == 0;
  if (out >= 0) done = ::close(out) == 0 && done;
  ::close(in);
  return done && ::fsync(folderfd) == 0 && ::unlink(source.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: durablefloor FOLDER FILE...\n");
    return 2;
  }
  std::string folder = argv[1];
  int folderfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderfd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (!move(argv[i], folder, folderfd)) {
      std::perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
