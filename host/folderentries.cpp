// Folders walked through their descriptors.
#include "host/folderentries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/dospath.h"
#include "host/spacerelease.h"

namespace host {

namespace {

// With O_NOFOLLOW and O_DIRECTORY, a name that has become a link or an ordinary file fails to open
// instead of leading elsewhere.
constexpr int folderflags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A relative name is looked up from dirfd, not from the working directory. An open that a signal
// interrupts is tried again.
result<file> openat(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  return file(fd);
}

// The names in a folder, "." and ".." left out; read through a descriptor of its own.
result<std::vector<std::string>> namesin(const file& folder) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's folder stays open. The duplicate shares its read position with the original, which is
  // why the stream is rewound before reading: a second listing would otherwise start where the
  // first ended.
  int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lasterror();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Noted before close, which may change errno.
    failure why = lasterror();
    ::close(fd);
    return why;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero beforehand.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Taken before closedir can overwrite errno.
  failure why{errno};
  ::closedir(dir);
  if (why.code != 0) return why;
  return names;
}

result<struct stat> entryof(const file& folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lasterror();
  return st;
}

// Goes depth first, with one folder open for each level. The names are read in full before any is
// looked at, so an entry that disappears in between fails the whole walk. With deep false, folders
// are listed but not entered.
status walk(const file& folder, const std::string& prefix, std::vector<entrybelow>& found,
            bool deep = true) {
  result<std::vector<std::string>> names = namesin(folder);
  if (!names) return failure{names.error()};
  for (const std::string& name : *names) {
    result<struct stat> st = entryof(folder, name);
    if (!st) return failure{st.error()};
    entrybelow entry;
    entry.path = prefix + name;
    entry.identity = factsfrom(*st).identity;
    if (S_ISREG(st->st_mode)) {
      entry.size = static_cast<std::uint64_t>(st->st_size);
    } else if (S_ISDIR(st->st_mode)) {
      entry.is = entrybelow::type::folder;
    } else {
      entry.is = entrybelow::type::other;
    }
    // Stored before the descent, so a folder comes ahead of what lies in it. It is copied, as
    // entry.path is still needed for the prefix below.
    found.push_back(entry);
    if (!deep || entry.is != entrybelow::type::folder) continue;
    result<file> below = openat(folder.fd(), name.c_str(), folderflags);
    if (!below) return failure{below.error()};
    if (status deeper = walk(*below, entry.path + "/", found); !deeper) return deeper;
  }
  return {};
}

// The folder that holds the last component of relative, and that component.
result<file> parentbeneath(const file& folder, std::string_view relative, std::string& leaf) {
  if (!folder.isopen()) return failure{EBADF};
  std::vector<std::string> parts;
  // The <= lets an empty last component be seen and refused: for "a/" the second round starts at
  // 2, the length, and finds an empty part. An empty relative and a leading '/' fail with EINVAL
  // in the same way. "a/b" gives parts at 0 and 2, then stops at 4.
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    std::string part(relative.substr(at, end - at));
    if (part.empty() || part == "." || part == "..") return failure{EINVAL};
    parts.push_back(std::move(part));
    at = end + 1;
  }
  leaf = parts.back();
  parts.pop_back();
  // A duplicate, so that at can move down the path while the caller's handle stays as it was.
  int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lasterror();
  file at(fd);
  for (const std::string& part : parts) {
    result<file> below = openat(at.fd(), part.c_str(), folderflags);
    if (!below) return failure{below.error()};
    at = std::move(*below);
  }
  return at;
}

}  // namespace

result<std::vector<entrybelow>> entriesbelow(const file& folder) {
  if (!folder.isopen()) return failure{EBADF};
  std::vector<entrybelow> found;
  if (status walked = walk(folder, "", found); !walked) return failure{walked.error()};
  return found;
}

result<std::vector<entrybelow>> entriesbelow(std::string_view dospath) {
  // Only the last component is refused as a link here; links earlier in the mapped path are
  // followed.
  result<file> folder = openat(AT_FDCWD, mapdospath(dospath).c_str(), folderflags);
  if (!folder) return failure{folder.error()};
  return entriesbelow(*folder);
}

result<std::vector<entrybelow>> entriesin(const file& folder) {
  if (!folder.isopen()) return failure{EBADF};
  std::vector<entrybelow> found;
  if (status walked = walk(folder, "", found, false); !walked) return failure{walked.error()};
  return found;
}

result<filefacts> entryfactsat(const file& folder, std::string_view name) {
  result<struct stat> st = entryof(folder, std::string(name));
  if (!st) return failure{st.error()};
  return factsfrom(*st);
}

result<file> openbeneath(const file& folder, std::string_view relative) {
  std::string leaf;
  result<file> parent = parentbeneath(folder, relative, leaf);
  if (!parent) return failure{parent.error()};
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting.
  return openat(parent->fd(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

status removebeneath(const file& folder, std::string_view relative, const fileidentity* identity) {
  std::string leaf;
  result<file> parent = parentbeneath(folder, relative, leaf);
  if (!parent) return failure{parent.error()};
  result<struct stat> st = entryof(*parent, leaf);
  if (!st) return failure{st.error()};
  if (S_ISDIR(st->st_mode)) return failure{EISDIR};
  // The name now gives another file than the one meant, which for the caller is the same as the
  // file being gone.
  if (identity != nullptr && !(factsfrom(*st).identity == *identity)) return failure{ENOENT};
  // An ordinary file is held open over its removal, so that its storage is given back later.
  int fd = -1;
  // Only ordinary files are opened, as opening a FIFO or a device can have effects of its own.
  // When the open fails, for want of read permission say, fd stays -1 and the name is removed all
  // the same.
  if (S_ISREG(st->st_mode)) {
    fd = ::openat(parent->fd(), leaf.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (::unlinkat(parent->fd(), leaf.c_str(), 0) != 0) {
    failure why = lasterror();
    if (fd >= 0) ::close(fd);
    return why;
  }
  // On success the descriptor goes to releaselater and is not closed here; only the failure path
  // above closes it.
  if (fd >= 0) releaselater(fd);
  return {};
}

status removetree(const file& folder, std::string_view name) {
  if (!folder.isopen()) return failure{EBADF};
  std::string leaf(name);
  result<file> inside = openat(folder.fd(), leaf.c_str(), folderflags);
  if (!inside) {
    // No folder (a link to one among them): the entry itself goes.
    if (inside.error() != ENOTDIR && inside.error() != ELOOP) return failure{inside.error()};
    // Without AT_REMOVEDIR this refuses a folder, so one put at the name since the failed open is
    // not removed.
    if (::unlinkat(folder.fd(), leaf.c_str(), 0) != 0) return lasterror();
    return {};
  }
  // Asked of the open handle, not the name, so the owner checked is that of the very folder
  // emptied below. The check comes before anything in it is removed.
  result<filefacts> facts = factsof(*inside);
  if (!facts) return failure{facts.error()};
  if (static_cast<uid_t>(facts->owner) != ::geteuid()) return failure{EPERM};
  result<std::vector<std::string>> names = namesin(*inside);
  if (!names) return failure{names.error()};
  for (const std::string& below : *names) {
    // The first failure ends the removal; entries already removed stay removed.
    if (status removed = removetree(*inside, below); !removed) return removed;
  }
  // Succeeds only on an empty folder: an entry added since the names were read makes it fail.
  if (::unlinkat(folder.fd(), leaf.c_str(), AT_REMOVEDIR) != 0) return lasterror();
  return {};
}

}  // namespace host
