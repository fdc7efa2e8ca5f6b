// mover FILE FOLDER [--without datasync|folder|intake]: the careful move that the power-cut file
// system is proved with. It copies FILE into FOLDER, fdatasyncs the copy, fsyncs FOLDER, erases
// FILE and fsyncs the folder it was in; --without leaves that one sync out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "mover: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

bool syncfolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--without") == 0)) {
    std::fprintf(stderr, "usage: mover FILE FOLDER [--without datasync|folder|intake]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1], folder = argv[2];
  const std::string without = argc == 5 ? argv[4] : "";
  const std::filesystem::path copy = folder / file.filename();

  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(file);
  int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return fail(copy);
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(in, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(file);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, chunk + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail(copy);
      done += put;
    }
  }
  ::close(in);
  if (without != "datasync" && ::fdatasync(out) != 0) return fail(copy);
  if (::close(out) != 0) return fail(copy);
  if (without != "folder" && !syncfolder(folder)) return fail(folder);
  if (::unlink(file.c_str()) != 0) return fail(file);
  if (without != "intake" && !syncfolder(file.parent_path())) return fail(file.parent_path());
  return 0;
}
