// Plain opens of files that strangers may have put in place, and what goes through them.
#include "host/plainfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/dospath.h"
#include "host/spacerelease.h"

namespace host {

namespace {

int openretried(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string_view plainfile::name() const {
  std::string_view path = hostpath;
  return path.substr(path.find_last_of('/') + 1);
}

int notplain(const filefacts& entry, bool islink) {
  if (islink) return ELOOP;
  if (entry.directory) return EISDIR;
  if (!entry.regular) return EINVAL;
  if (entry.links == 0) return ENOENT;  // removed since: it has no name to be taken by
  if (entry.links > 1) return EMLINK;
  return 0;
}

namespace {

result<plainfile> openordinary(std::string_view dospath, bool forupdate, bool onename) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  // What the entry is tells a link, a folder or a FIFO before anything is opened.
  result<struct stat> entry = lstatmapped(path, seen);
  if (!entry) return failure{entry.error()};
  auto refused = [onename](const filefacts& facts, bool islink) {
    int why = notplain(facts, islink);
    return why == EMLINK && !onename ? 0 : why;
  };
  if (int why = refused(factsfrom(*entry), S_ISLNK(entry->st_mode))) return failure{why};
  int flags = (forupdate ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = openretried(path.c_str(), flags);
  // Refused for a write lease: only an ordinary file has one, so the open that waits for its
  // holder to let go cannot be held by a FIFO.
  if (fd < 0 && forupdate && (errno == EWOULDBLOCK || errno == EAGAIN))
    fd = openretried(path.c_str(), flags & ~O_NONBLOCK);
  if (fd < 0) return lasterror();  // ELOOP when a link took the name since
  plainfile opened{file(fd), {}, std::move(path)};
  result<filefacts> facts = factsof(opened.handle);
  if (!facts) return failure{facts.error()};
  // What was opened, which may be other than what the look saw.
  if (int why = refused(*facts, false)) return failure{why};
  opened.facts = *facts;
  return opened;
}

}  // namespace

result<plainfile> openplain(std::string_view dospath, bool forupdate) {
  return openordinary(dospath, forupdate, true);
}

result<heldfile> holdregular(std::string_view dospath) {
  result<plainfile> opened = openordinary(dospath, false, false);
  if (!opened) return failure{opened.error()};
  return share(std::move(*opened));
}

heldfile share(plainfile opened) {
  // Made here, not const: its descriptor may be given up when the last holder goes.
  auto* made = new plainfile(std::move(opened));
  return heldfile(made, [made](const plainfile*) {
    int fd = made->handle.release();
    if (fd >= 0) releaselater(fd);
    delete made;
  });
}

result<heldfile> holdplain(std::string_view dospath) {
  result<plainfile> opened = openplain(dospath);
  if (!opened) return failure{opened.error()};
  return share(std::move(*opened));
}

result<file> reopen(const file& f, bool forupdate) {
  if (!f.isopen()) return failure{EBADF};
  std::string self = "/proc/self/fd/" + std::to_string(f.fd());
  // No O_NONBLOCK: the file is an ordinary one, and a lease's holder is waited for as by any open.
  int fd = openretried(self.c_str(), (forupdate ? O_RDWR : O_RDONLY) | O_NOCTTY);
  if (fd < 0) return lasterror();
  file again(fd);
  result<filefacts> was = factsof(f);
  result<filefacts> now = factsof(again);
  if (!was || !now) return failure{!was ? was.error() : now.error()};
  if (!now->samefile(*was)) return failure{ESTALE};  // no such way here, only a look-alike
  return again;
}

result<filefacts> entryfactsof(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  result<struct stat> entry = lstatmapped(path, seen);
  if (!entry) return failure{entry.error()};
  return factsfrom(*entry);
}

bool unchangedsince(std::string_view dospath, const plainfile& held, const filefacts& noted) {
  result<filefacts> now = factsof(held.handle);
  if (!now || !now->unchangedsince(noted)) return false;
  result<filefacts> named = entryfactsof(dospath);
  return named && named->samefile(noted);
}

status removeif(std::string_view dospath, const fileidentity& identity) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  result<struct stat> entry = lstatmapped(path, seen);
  if (!entry) return failure{entry.error()};
  if (!(factsfrom(*entry).identity == identity)) return failure{ENOENT};
  std::string name;
  folderchange change = folderchange::ofentry(path, name);  // see removefile
  if (::unlink(path.c_str()) != 0) return lasterror();
  change.removed(name);
  return {};
}

}  // namespace host
