// The run's private home for its scratch folders, and where a DOS path's last component lies.
#include "host/scratchhome.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "host/dospath.h"
#include "host/filefacts.h"
#include "host/folderentries.h"

namespace host {

namespace {

constexpr int folderflags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct home {
  file folder;  // not open when none could be made
  fileidentity identity;
  std::vector<std::string> names;
};

// The home that lives, for every thread that gives commands.
std::mutex homelock;
std::optional<home> current;

bool isseparator(char c) { return c == '\\' || c == '/'; }

// The components of a relative DOS path; nothing for a drive, a rooted path or an empty one.
std::optional<std::vector<std::string>> relativeparts(std::string_view dospath) {
  if (dospath.empty() || isseparator(dospath.front())) return std::nullopt;
  if (dospath.size() >= 2 && dospath[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < dospath.size()) {
    std::size_t end = at;
    while (end < dospath.size() && !isseparator(dospath[end])) ++end;
    if (end > at) parts.emplace_back(dospath.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

result<file> openat(int dirfd, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  return file(fd);
}

result<file> workingdirectory() { return openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY); }

// The path below the home, its folders opened from the home down; nothing when dospath is no
// scratch name or no home is made.
std::optional<result<placed>> placeinhome(std::string_view dospath) {
  std::optional<std::vector<std::string>> parts = relativeparts(dospath);
  if (!parts) return std::nullopt;
  file at;
  {
    std::lock_guard<std::mutex> hold(homelock);
    if (!current) return std::nullopt;
    const std::string* first = nullptr;
    for (const std::string& name : current->names) {
      if (dosnameequal(name, parts->front())) first = &name;
    }
    if (first == nullptr) return std::nullopt;
    parts->front() = *first;  // as the home spells it
    if (!current->folder.isopen()) return result<placed>(failure{ENOENT});
    int fd = ::fcntl(current->folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return result<placed>(lasterror());
    at = file(fd);
  }
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    if ((*parts)[i] == "." || (*parts)[i] == "..") return result<placed>(failure{EINVAL});
    result<file> below = openat(at.fd(), (*parts)[i], folderflags);
    if (!below) return result<placed>(failure{below.error()});
    at = std::move(*below);
  }
  if (parts->back() == "." || parts->back() == "..") return result<placed>(failure{EINVAL});
  return result<placed>(placed{std::move(at), parts->back(), true});
}

bool ownfolder(const filefacts& facts) {
  return facts.directory && facts.owner == ::geteuid() && (facts.mode & 077) == 0;
}

// A new folder of this user alone in the working directory; EEXIST when the name is taken.
result<file> makeprivate(const file& here, const std::string& name) {
  if (::mkdirat(here.fd(), name.c_str(), 0700) != 0) return lasterror();
  // Someone who writes the folder may have moved it away and put something else at its name
  // already: that name is taken, and the folder moved away is left for the next run to remove.
  result<file> made = openat(here.fd(), name, folderflags);
  if (!made) {
    // Most likely the folder just made, which could not be opened: take it away again rather
    // than leave it for the next run. An empty folder put there by someone else goes the same
    // way, and a link or a file there stays (rmdir removes neither).
    ::unlinkat(here.fd(), name.c_str(), AT_REMOVEDIR);
    return failure{EEXIST};
  }
  // What the open found must be the folder just made, as anyone else's would show.
  result<filefacts> facts = factsof(*made);
  if (!facts) return failure{facts.error()};
  if (facts->owner != ::geteuid() || !facts->directory || facts->links != 2) return failure{EEXIST};
  if (::fchmod(made->fd(), 0700) != 0) return lasterror();  // whatever the umask took away
  return made;
}

std::string randomsuffix() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    unsigned seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>(seed = seed * 1103515245u + 12345u);
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += letters[b % (sizeof letters - 1)];
  return suffix;
}

// Removes what stopped runs left, then makes a new home; the home's name, or why none was made.
result<std::pair<file, std::string>> makehome(std::string_view prefix) {
  result<file> here = workingdirectory();
  if (!here) return failure{here.error()};
  // What stopped runs left: this user's own folders alone, so that nobody else's is emptied.
  if (result<std::vector<entrybelow>> left = entriesin(*here)) {
    for (const entrybelow& e : *left) {
      if (e.is != entrybelow::type::folder || !e.path.starts_with(prefix)) continue;
      result<file> folder = openat(here->fd(), e.path, folderflags);
      result<filefacts> facts = folder ? factsof(*folder) : result<filefacts>(failure{EBADF});
      if (facts && ownfolder(*facts)) removetree(*here, e.path);
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = std::string(prefix) + randomsuffix();
    result<file> made = makeprivate(*here, name);
    if (made) return std::pair{std::move(*made), std::move(name)};
    if (made.error() != EEXIST) return failure{made.error()};
  }
  return failure{EEXIST};
}

}  // namespace

scratchhome::scratchhome(std::string_view prefix, std::vector<std::string> names) {
  result<std::pair<file, std::string>> made = makehome(prefix);
  home fresh{{}, {}, std::move(names)};
  if (made) {
    result<filefacts> facts = factsof(made->first);
    if (facts) {
      fresh.identity = facts->identity;
      fresh.folder = std::move(made->first);
      name_ = std::move(made->second);
    } else {
      made_ = failure{facts.error()};
    }
  } else {
    made_ = failure{made.error()};
  }
  std::lock_guard<std::mutex> hold(homelock);
  current = std::move(fresh);
}

scratchhome::~scratchhome() { static_cast<void>(remove()); }

status scratchhome::remove() {
  std::optional<home> gone;
  {
    std::lock_guard<std::mutex> hold(homelock);
    gone = std::move(current);
    current.reset();
  }
  if (name_.empty()) return {};
  result<file> here = workingdirectory();
  if (!gone || !gone->folder.isopen()) return {};
  if (!here) return failure{here.error()};
  status removed;
  auto note = [&](const status& step) {
    if (!step && removed) removed = step;
  };
  // Emptied through its own descriptor, then taken from the folder under whatever name it has.
  result<std::vector<entrybelow>> inside = entriesin(gone->folder);
  if (inside) {
    for (const entrybelow& e : *inside) note(removetree(gone->folder, e.path));
  } else {
    note(failure{inside.error()});
  }
  std::string name = name_;
  result<filefacts> there = entryfactsat(*here, name);
  if (!there || !(there->identity == gone->identity)) {
    name.clear();
    result<std::vector<entrybelow>> all = entriesin(*here);
    if (!all) note(failure{all.error()});
    for (const entrybelow& e : all ? *all : std::vector<entrybelow>{}) {
      if (e.identity == gone->identity) name = e.path;
    }
  }
  if (!name.empty() && ::unlinkat(here->fd(), name.c_str(), AT_REMOVEDIR) != 0) note(lasterror());
  name_.clear();
  return removed;
}

result<placed> placeof(std::string_view dospath) {
  if (std::optional<result<placed>> inhome = placeinhome(dospath)) return std::move(*inhome);
  std::string_view trimmed = dospath;
  while (trimmed.size() > 1 && isseparator(trimmed.back()) && trimmed[trimmed.size() - 2] != ':')
    trimmed.remove_suffix(1);
  std::string path = mapdospath(trimmed);
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return failure{EINVAL};
  result<file> parent = openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
  if (!parent) return failure{parent.error()};
  return placed{std::move(*parent), std::move(name), false};
}

result<file> openfolder(std::string_view dospath) {
  result<placed> at = placeof(dospath);
  if (!at) return failure{at.error()};
  return openat(at->folder.fd(), at->name, folderflags);
}

bool inscratchhome(std::string_view dospath) {
  std::optional<std::vector<std::string>> parts = relativeparts(dospath);
  if (!parts) return false;
  std::lock_guard<std::mutex> hold(homelock);
  if (!current) return false;
  for (const std::string& name : current->names) {
    if (dosnameequal(name, parts->front())) return true;
  }
  return false;
}

status removeownfolder(std::string_view name) {
  result<file> here = workingdirectory();
  if (!here) return failure{here.error()};
  std::string leaf(name);
  result<file> folder = openat(here->fd(), leaf, folderflags);
  if (!folder) return failure{folder.error()};
  result<filefacts> facts = factsof(*folder);
  if (!facts) return failure{facts.error()};
  if (!isownfolder(*facts)) return failure{EPERM};
  return removetree(*here, leaf);
}

status makefolder(std::string_view dospath) {
  result<placed> at = placeof(dospath);
  if (!at) return failure{at.error()};
  if (::mkdirat(at->folder.fd(), at->name.c_str(), at->inhome ? 0700 : 0777) != 0)
    return lasterror();
  return {};
}

status removefolder(std::string_view dospath) {
  result<placed> at = placeof(dospath);
  if (!at) return failure{at.error()};
  result<filefacts> entry = entryfactsat(at->folder, at->name);
  if (!entry) return failure{entry.error()};
  bool islink = (entry->mode & S_IFMT) == S_IFLNK;
  if (!entry->directory && !islink) return failure{EINVAL};
  return removetree(at->folder, at->name);
}

status renamefolder(std::string_view from, std::string_view to) {
  result<placed> source = placeof(from);
  if (!source) return failure{source.error()};
  result<placed> target = placeof(to);
  if (!target) return failure{target.error()};
  result<filefacts> entry = entryfactsat(source->folder, source->name);
  if (!entry) return failure{entry.error()};
  if (!entry->directory) return failure{ENOTDIR};
  if (::renameat(source->folder.fd(), source->name.c_str(), target->folder.fd(),
                 target->name.c_str()) != 0) {
    return lasterror();
  }
  return {};
}

}  // namespace host
