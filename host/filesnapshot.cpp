// Snapshots of ordinary files, taken by name.
#include "host/filesnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/dospath.h"
#include "host/dossearch.h"

namespace host {

namespace {

// One number per time keeps comparisons simple: 1 s and 5 ns give 1000000005.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

filesnapshot filesnapshot::of(const struct stat& st) {
  // The values are matched to the fields by position, so their order must follow the struct's
  // declaration.
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

bool filesnapshot::samefile(const filesnapshot& other) const {
  return device == other.device && inode == other.inode;
}

// The status change time also catches a write whose modification time was set back afterwards. A
// chmod or a new hard link counts as a change too.
bool filesnapshot::unchanged(const filesnapshot& later) const {
  return samefile(later) && size == later.size && modified == later.modified && changed == later.changed;
}

std::optional<namedfile> lookatfile(std::string_view dospath) {
  lastentry seen;
  namedfile found;
  found.hostpath = mapdospath(dospath, &seen);
  std::optional<struct stat> entry = lstatmapped(found.hostpath, seen);
  if (!entry) return std::nullopt;
  found.islink = S_ISLNK(entry->st_mode);
  // Only a link needs a second look, this time at its target, and with a fresh lastentry because
  // seen went with the look at the link itself. A dangling link yields nothing here and ends at
  // the next test.
  std::optional<struct stat> st = found.islink ? statmapped(found.hostpath, lastentry{}) : entry;
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  // Whether this process may read it; the open that reads it later still reports its own failure.
  if (::faccessat(AT_FDCWD, found.hostpath.c_str(), R_OK, AT_EACCESS) != 0) return std::nullopt;
  found.facts = filesnapshot::of(*st);
  found.links = static_cast<std::uint64_t>(st->st_nlink);
  return found;
}

bool unchangedsince(std::string_view dospath, const filesnapshot& noted) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  std::optional<struct stat> st = statmapped(path, seen);
  return st && S_ISREG(st->st_mode) && noted.unchanged(filesnapshot::of(*st));
}

// Asks the descriptor, so the answer concerns the open file even after its name was renamed or
// removed.
std::optional<filesnapshot> snapshotof(const file& f) {
  struct stat st;
  if (!f.isopen() || ::fstat(f.fd(), &st) != 0) return std::nullopt;
  return filesnapshot::of(st);
}

std::optional<filesnapshot> snapshotofhostpath(const std::string& hostpath) {
  struct stat st;
  if (::stat(hostpath.empty() ? "." : hostpath.c_str(), &st) != 0) return std::nullopt;
  return filesnapshot::of(st);
}

// An empty result means either that nothing matched or that the folder could not be opened.
std::vector<filesnapshot> snapshotsmatching(const std::string& hostfolder, std::string_view pattern) {
  std::vector<filesnapshot> found;
  std::string folder = hostfolder.empty() ? std::string(".") : hostfolder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (struct dirent* entry = ::readdir(dir)) {
    // Names are tested first, so only matching entries cost a stat.
    if (!doswildcardmatch(pattern, entry->d_name)) continue;
    struct stat st;
    // The name is resolved against the open folder, so no path need be built; flag 0 follows
    // links. An entry that vanished since readdir is skipped.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      found.push_back(filesnapshot::of(st));
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace host
