// The interpreter's own commands: copy, erase, rename, md, echo and the board's deldir.
#include "dosshell/builtins.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dospath.h"
#include "host/file.h"
#include "host/fileops.h"
#include "host/spacerelease.h"
#include "host/sync.h"

namespace dosshell {

namespace {

namespace fs = std::filesystem;

bool lstatof(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// The mapping has looked at the entry already; its answer stands in for a second look.
bool statof(const std::string& path, const host::lastentry& seen, struct stat& st) {
  std::optional<struct stat> found = host::statmapped(path, seen);
  if (found) st = *found;
  return found.has_value();
}

// The DOS folder part of a name, separator included ("" for a bare name, "C:" for "C:NAME").
std::string_view dosfolderof(std::string_view dospath) {
  std::size_t cut = dospath.find_last_of("\\/");
  if (cut != std::string_view::npos) return dospath.substr(0, cut + 1);
  if (dospath.size() >= 2 && dospath[1] == ':') return dospath.substr(0, 2);
  return {};
}

std::string hostfolderof(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

bool writeall(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool copybytes(int from, int to) {
  bool kernelcopy = true;
  for (;;) {
    if (kernelcopy) {
      ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return false;
      }
      kernelcopy = false;  // nothing was copied by this call: go on with plain reads and writes
    }
    char buffer[65536];
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!writeall(to, buffer, static_cast<std::size_t>(n))) return false;
  }
}

// The temporary file beside target that the copy is written to, so that the copy appears under
// its name only when complete: one name per target (".copy-" and the target's name), held under
// a lock while in use. One that nobody holds is what a copy killed or cut short by a power cut
// left, and the next copy to that target removes it, so none ever piles up in the folder.
host::file createtemporary(const std::string& target, mode_t mode, std::string& name) {
  std::size_t slash = target.find_last_of('/');
  name = target.substr(0, slash + 1) + ".copy-" + target.substr(slash + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    host::file made(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (made.isopen()) {
      // Where the file system keeps no locks the copy goes on: a second copy to this target
      // would then remove this file, and this copy's rename fail.
      host::lockregion(made, 0, 1);
      return made;
    }
    if (errno != EEXIST) return {};
    host::file left(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!left.isopen() || ::fstat(left.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !host::lockregion(left, 0, 1) || ::unlink(name.c_str()) != 0) {
      errno = EEXIST;  // another copy to this target is at work
      return {};
    }
  }
  return {};
}

// How often a copy that found the disk full is tried in all, while space is being given back.
constexpr int maxcopytries = 4;

void copyfailed(const console& out, const std::string& message) {
  out.print(message + "\n        0 file(s) copied\n");
}

}  // namespace

int copy(const commandline& command, const console& out) {
  if (command.args.empty()) {
    out.print("Required parameter missing\n");
    return 1;
  }
  if (command.args.size() > 2) {
    out.print("Too many parameters - " + command.args[2] + "\n");
    return 1;
  }
  const std::string& sourcename = command.args[0];
  // As in DOS, a copy without a target goes to the working directory.
  std::string targetname = command.args.size() == 2 ? command.args[1] : std::string(".");

  host::lastentry seen;
  std::string source = host::mapdospath(sourcename, &seen);
  struct stat sourcestat;
  if (!statof(source, seen, sourcestat) || !S_ISREG(sourcestat.st_mode)) {
    copyfailed(out, "File not found - " + sourcename);
    return 1;
  }
  std::string target = host::mapdospath(targetname, &seen);
  struct stat targetstat;
  if (statof(target, seen, targetstat) && S_ISDIR(targetstat.st_mode)) {
    // The name as the source has it on disk, in the folder already found.
    std::string sourcebase = source.substr(source.find_last_of('/') + 1);
    target = host::mapnamein(target, sourcebase, &seen);
  }
  bool replacing = statof(target, seen, targetstat);
  if (replacing) {
    if (targetstat.st_dev == sourcestat.st_dev && targetstat.st_ino == sourcestat.st_ino) {
      copyfailed(out, "File cannot be copied onto itself");
      return 1;
    }
    if (S_ISDIR(targetstat.st_mode)) {
      copyfailed(out, "Unable to create destination");
      return 1;
    }
  }

  host::file in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.isopen()) {
    copyfailed(out, "File not found - " + sourcename);
    return 1;
  }
  // The copy is written under a temporary name, made durable and only then renamed to its name:
  // a name that shows the copy, even after a power cut, shows all of it. A new name is taken only
  // while it is still free, so a file that took it meanwhile is never replaced.
  host::folderchange change(hostfolderof(target));
  mode_t mode = sourcestat.st_mode & 0777;
  // A full disk may only be waiting for the space of files this process removed just before:
  // once that is given back, the copy is tried again, a few times with short pauses while the
  // file system may still be counting it (see releasedrecently). A disk full for good is told
  // at once.
  int tries = 0;
  auto worthanothertry = [&tries](int error) {
    if ((error != ENOSPC && error != EDQUOT) || tries >= maxcopytries) return false;
    bool waited = host::awaitreleases();
    if (!waited && !host::releasedrecently()) return false;
    if (tries > 0) host::sleepmilliseconds(10u << tries);
    ++tries;
    return true;
  };
  for (;;) {
    std::string written;
    host::file destination = createtemporary(target, mode, written);
    if (!destination.isopen()) {
      if (worthanothertry(errno)) continue;
      copyfailed(out, "Unable to create destination");
      return 1;
    }
    // DOS COPY keeps the file's date and time.
    struct timespec times[2] = {{0, UTIME_NOW}, sourcestat.st_mtim};
    bool done = copybytes(in.fd(), destination.fd()) && ::futimens(destination.fd(), times) == 0 &&
                host::syncdata(destination);
    int error = errno;
    // Renamed, or removed, while still held: no other copy to this target takes it meanwhile.
    bool taken = false;
    if (done) {
      done = replacing ? ::rename(written.c_str(), target.c_str()) == 0
                       : ::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
      error = errno;
      taken = !done && error == EEXIST;
    }
    if (done) break;
    ::unlink(written.c_str());
    destination.close();
    if (taken) {
      copyfailed(out, "Unable to create destination");
      return 1;
    }
    if (::lseek(in.fd(), 0, SEEK_SET) == 0 && worthanothertry(error)) continue;
    copyfailed(out, error == ENOSPC || error == EDQUOT ? "Insufficient disk space" : "Write failure");
    return 1;
  }
  change.added(target.substr(target.find_last_of('/') + 1));
  out.print("        1 file(s) copied\n");
  return 0;
}

int erase(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return 1;
  }
  host::lastentry seen;
  std::string path = host::mapdospath(command.args[0], &seen);
  std::optional<struct stat> st = host::lstatmapped(path, seen);
  if (!st || S_ISDIR(st->st_mode) ||
      !(S_ISREG(st->st_mode) ? host::removereleasinglater(path) : ::unlink(path.c_str()) == 0)) {
    out.print("File not found\n");
    return 1;
  }
  return 0;
}

int rename(const commandline& command, const console& out) {
  if (command.args.size() != 2) {
    out.print(command.args.size() < 2 ? "Required parameter missing\n" : "Too many parameters\n");
    return 1;
  }
  const std::string& oldname = command.args[0];
  const std::string& newname = command.args[1];
  // The new name is a bare name in the old file's folder: DOS does not move files by renaming.
  if (newname.find_first_of("\\/:") != std::string::npos || newname == "." || newname == "..") {
    out.print("Invalid parameter - " + newname + "\n");
    return 1;
  }
  std::string from = host::mapdospath(oldname);
  struct stat fromstat;
  if (!lstatof(from, fromstat) || S_ISDIR(fromstat.st_mode)) {
    out.print("Duplicate file name or file not found\n");
    return 1;
  }
  std::string to = host::mapdospath(std::string(dosfolderof(oldname)) + newname);
  struct stat tostat;
  if (lstatof(to, tostat)) {
    if (tostat.st_dev != fromstat.st_dev || tostat.st_ino != fromstat.st_ino) {
      out.print("Duplicate file name or file not found\n");
      return 1;
    }
    // Only the spelling changes: the new name matched the old file itself.
    to = hostfolderof(from) + "/" + newname;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    bool samefile = to.substr(to.find_last_of('/') + 1) == from.substr(from.find_last_of('/') + 1);
    if (!(samefile && errno == EEXIST)) {
      out.print("Duplicate file name or file not found\n");
      return 1;
    }
  }
  return 0;
}

int mkdir(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return 1;
  }
  std::string path = host::mapdospath(command.args[0]);
  if (::mkdir(path.c_str(), 0777) != 0) {
    out.print("Unable to create directory\n");
    return 1;
  }
  return 0;
}

int echo(const commandline& command, const console& out) {
  if (command.args.empty()) {
    out.print("ECHO is on\n");
    return 0;
  }
  std::string text;
  for (const std::string& arg : command.args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  out.print(text + "\n");
  return 0;
}

int deldir(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return 1;
  }
  // The run never waits for input: without a piped "y" nothing is removed.
  if (!command.piped || !host::dosnameequal(command.input, "y")) return 1;
  fs::path path = host::mapdospath(command.args[0]);
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !(fs::is_directory(status) || fs::is_symlink(status))) return 1;
  // remove_all removes links themselves and never descends through them.
  fs::remove_all(path, ec);
  return ec ? 1 : 0;
}

}  // namespace dosshell
