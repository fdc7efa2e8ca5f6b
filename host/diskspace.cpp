// How large a folder's file system is, and how much of it is free.
#include "host/diskspace.h"

#include <sys/statvfs.h>

#include <string>

#include "host/dospath.h"

namespace host {

result<diskspace> spaceof(std::string_view dospath) {
  std::string path = mapdospath(dospath);
  struct statvfs space {};
  if (::statvfs(path.empty() ? "." : path.c_str(), &space) != 0) return lasterror();
  return diskspace{static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize,
                   static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize};
}

}  // namespace host
