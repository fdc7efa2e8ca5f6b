// The request to go again: mkdirat, fstatat and unlinkat on the locked folder's own descriptor,
// so the name is looked up in that very folder and never through a link.
#include "host/againrequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {

namespace {

const std::string& requestname() {
  static const std::string name(againrequestname);
  return name;
}

}  // namespace

bool leaveagainrequest(const folderlock& refused) {
  if (!refused.folder().isopen()) return false;
  if (::mkdirat(refused.folder().fd(), requestname().c_str(), 0700) == 0) return true;
  return errno == EEXIST;
}

bool againrequested(const folderlock& lock) {
  if (!lock.folder().isopen()) return false;
  struct stat st;
  return ::fstatat(lock.folder().fd(), requestname().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

againrequest takeagainrequest(const folderlock& held) {
  // Looked at first: a folder that cannot be written to answers any removal with EROFS or EACCES.
  if (!againrequested(held)) return againrequest::none;
  const int fd = held.folder().fd();
  const char* name = requestname().c_str();
  if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) return againrequest::taken;
  if (errno == ENOENT) return againrequest::none;
  // Something else put under that name: the name goes, never what a link names.
  if (errno == ENOTDIR && ::unlinkat(fd, name, 0) == 0) return againrequest::taken;
  if (errno == ENOENT) return againrequest::none;
  return againrequest::stuck;
}

}  // namespace host
