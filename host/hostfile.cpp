// Files named by host paths, for the libraries that are handed host paths.
#include "host/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>

namespace host {

namespace {

// mode matters only with O_CREAT, and the umask still takes its bits from it.
result<file> openhost(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  return file(fd);
}

}  // namespace

result<file> openhostreadonly(const std::string& path) {
  // O_NOFOLLOW concerns the last component only: a link there fails with ELOOP, while links
  // earlier in the path are followed.
  return openhost(path, O_RDONLY | O_NOFOLLOW);
}

result<file> openhostreadonlynowait(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from holding up the open, and O_NOCTTY keeps a terminal from becoming
  // this process's controlling one.
  return openhost(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

result<file> openhostreadwrite(const std::string& path) {
  return openhost(path, O_RDWR | O_NOFOLLOW);
}

result<file> createhostfile(const std::string& path) {
  // O_EXCL fails with EEXIST when the name is taken, also by a dangling link, so no existing file
  // is opened or cut short.
  return openhost(path, O_RDWR | O_CREAT | O_EXCL, 0666);
}

status renamehostpath(const std::string& from, const std::string& to) {
  // Replaces an existing file at to; renamehostpathfree is the one that does not.
  if (::rename(from.c_str(), to.c_str()) != 0) return lasterror();
  return {};
}

status renamehostpathfree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL can mean that the file system does not know RENAME_NOREPLACE, ENOSYS that the kernel
  // has no renameat2. Other errors, EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return lasterror();
  // link also fails with EEXIST when the new name is taken, so nothing is replaced here either.
  // For a moment the file has both names. Folders cannot be hard linked, so for them this way
  // fails.
  if (::link(from.c_str(), to.c_str()) != 0) return lasterror();
  ::unlink(from.c_str());
  return {};
}

status renameat(const file& fromfolder, const std::string& from, const file& tofolder,
                const std::string& to) {
  if (::renameat(fromfolder.fd(), from.c_str(), tofolder.fd(), to.c_str()) != 0) return lasterror();
  return {};
}

status renameatfree(const file& fromfolder, const std::string& from, const file& tofolder,
                    const std::string& to) {
  if (::renameat2(fromfolder.fd(), from.c_str(), tofolder.fd(), to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return lasterror();
  // The same two steps as in renamehostpathfree, with both names looked up from their open
  // folders. The 0 means that a symbolic link is itself linked, not what it leads to.
  if (::linkat(fromfolder.fd(), from.c_str(), tofolder.fd(), to.c_str(), 0) != 0)
    return lasterror();
  ::unlinkat(fromfolder.fd(), from.c_str(), 0);
  return {};
}

result<file> openhostfolder(const std::string& path) {
  // open fails with ENOENT on an empty path, so the working directory is spelled out.
  return openhost(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY);
}

status renameout(const file& fromfolder, const std::string& from, const std::string& topath) {
  // A relative topath starts at the working directory, not at fromfolder. An existing file there
  // is replaced.
  if (::renameat(fromfolder.fd(), from.c_str(), AT_FDCWD, topath.c_str()) != 0) return lasterror();
  return {};
}

result<file> createin(const file& folder, const std::string& name) {
  int fd;
  do {
    fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  return file(fd);
}

status removein(const file& folder, const std::string& name) {
  // With no flags this removes a file or a link itself, but not a folder.
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return lasterror();
  return {};
}

// For descriptor 7 this is /proc/self/fd/7. It names the file only within this process and only
// while f stays open; after that the number may stand for another file.
std::string selfpath(const file& f) { return "/proc/self/fd/" + std::to_string(f.fd()); }

result<file> duplicate(const file& f) {
  if (!f.isopen()) return failure{EBADF};
  // The new descriptor can outlive f, but both share one file position, so reading or seeking
  // through one moves the other.
  int fd = ::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lasterror();
  return file(fd);
}

status removehostpath(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lasterror();
  return {};
}

result<std::uint64_t> hostdevice(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return lasterror();
  return static_cast<std::uint64_t>(st.st_dev);
}

unsigned processid() { return static_cast<unsigned>(::getpid()); }

bool processexists(unsigned id) {
  // 0 and ids past pid_t would name a process group or every process, not one process.
  if (id == 0 || id > static_cast<unsigned>(std::numeric_limits<pid_t>::max())) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace host
