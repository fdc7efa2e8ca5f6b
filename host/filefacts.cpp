// The facts of files, and the looks at them by name.
#include "host/filefacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "host/dospath.h"
#include "host/dossearch.h"

namespace host {

namespace {

dosstamp stampof(const struct timespec& modified) {
  constexpr dosstamp earliest{0, static_cast<std::uint16_t>((1 << 5) | 1)};
  constexpr dosstamp latest{static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  std::time_t when = modified.tv_sec;
  struct tm local {};
  // A time whose year the calendar cannot even hold lies far outside the years a stamp holds.
  if (::localtime_r(&when, &local) == nullptr) return when < 0 ? earliest : latest;
  int year = local.tm_year + 1900;
  if (year < 1980) return earliest;
  if (year > 2107) return latest;
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second still fits 0-29
  dosstamp stamp;
  stamp.time =
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  stamp.date =
      static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return stamp;
}

// Times past 2262 do not fit: they wrap instead of overflowing, as they are only ever compared.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
                                   static_cast<std::uint64_t>(t.tv_nsec));
}

// What a name just mapped gives: the entry, or what a link there leads to. A dangling link still
// holds the name, and gives facts of neither kind.
result<namedfile> lookatmapped(std::string path, const lastentry& seen) {
  result<struct stat> entry = lstatmapped(path, seen);
  if (!entry) return failure{entry.error()};
  namedfile found;
  found.hostpath = std::move(path);
  found.islink = S_ISLNK(entry->st_mode);
  if (!found.islink) {
    found.facts = factsfrom(*entry);
  } else if (struct stat target; ::stat(found.hostpath.c_str(), &target) == 0) {
    found.facts = factsfrom(target);
  }
  return found;
}

}  // namespace

filefacts factsfrom(const struct stat& st) {
  filefacts facts;
  facts.length = static_cast<std::uint64_t>(st.st_size);
  facts.stamp = stampof(st.st_mtim);
  facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.modified = nanoseconds(st.st_mtim);
  facts.changed = nanoseconds(st.st_ctim);
  facts.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  facts.mode = static_cast<std::uint32_t>(st.st_mode);
  facts.owner = static_cast<std::uint32_t>(st.st_uid);
  facts.regular = S_ISREG(st.st_mode);
  facts.directory = S_ISDIR(st.st_mode);
  return facts;
}

bool isownfolder(const filefacts& facts) {
  // The group's write is the umask's choice, as for every folder the user makes.
  return facts.directory && facts.owner == ::geteuid() && (facts.mode & S_IWOTH) == 0;
}

std::string_view namedfile::name() const {
  std::string_view path = hostpath;
  return path.substr(path.find_last_of('/') + 1);  // the whole path when it has no '/'
}

result<filefacts> factsof(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  result<struct stat> st = statmapped(path, seen);
  if (!st) return failure{st.error()};
  return factsfrom(*st);
}

result<filefacts> factsofhostpath(const std::string& hostpath) {
  struct stat st;
  if (::stat(hostpath.empty() ? "." : hostpath.c_str(), &st) != 0) return lasterror();
  return factsfrom(st);
}

result<namedfile> entryin(const std::string& hostfolder, std::string_view name) {
  lastentry seen;
  std::string path = mapnamein(hostfolder, name, &seen);
  return lookatmapped(std::move(path), seen);
}

result<namedfile> lookatentry(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  return lookatmapped(std::move(path), seen);
}

result<namedfile> lookatfile(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  result<namedfile> found = lookatmapped(std::move(path), seen);
  if (!found) return found;
  if (!found->facts.regular) return failure{found->facts.directory ? EISDIR : EINVAL};
  // Whether this process may read it; the open that reads it later still reports its own failure.
  if (::faccessat(AT_FDCWD, found->hostpath.c_str(), R_OK, AT_EACCESS) != 0) return lasterror();
  return found;
}

bool unchangedsince(std::string_view dospath, const filefacts& noted) {
  result<filefacts> now = factsof(dospath);
  return now && now->regular && now->unchangedsince(noted);
}

std::vector<filefacts> filesmatching(const std::string& hostfolder,
                                     std::span<const std::string_view> patterns) {
  std::vector<filefacts> found;
  std::string folder = hostfolder.empty() ? std::string(".") : hostfolder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (struct dirent* entry = ::readdir(dir)) {
    if (!doswildcardmatchany(patterns, entry->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      found.push_back(factsfrom(st));
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace host
