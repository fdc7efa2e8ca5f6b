// Whole-file operations by DOS path name, and the few process services the run needs.
#include "host/fileops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "host/dospath.h"
#include "host/hostfile.h"
#include "host/spacerelease.h"

namespace host {

namespace {

result<struct stat> statof(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  return statmapped(path, seen);
}

// The entry itself is looked at, links not followed, so a symbolic link counts as no ordinary file
// and goes through removehostpath. When the look fails, the removal is still tried, and its error
// is what the caller gets.
status removemapped(const std::string& path, const lastentry& seen) {
  // What the mapping knows of the folder stays usable: a backlog's next lookup there would read
  // the whole folder again otherwise, for every file removed.
  std::string name;
  // Set up before the removal, and told of it only when it succeeded, so a failed removal reports
  // no change.
  folderchange change = folderchange::ofentry(path, name);
  result<struct stat> st = lstatmapped(path, seen);
  status removed = st && S_ISREG(st->st_mode) ? removereleasinglater(path) : removehostpath(path);
  if (removed) change.removed(name);
  return removed;
}

}  // namespace

status removefile(std::string_view dospath) {
  lastentry seen;
  std::string path = mapdospath(dospath, &seen);
  return removemapped(path, seen);
}

status removefilein(const std::string& hostfolder, std::string_view name) {
  lastentry seen;
  std::string path = mapnamein(hostfolder, name, &seen);
  return removemapped(path, seen);
}

status renamefile(std::string_view fromdospath, std::string_view todospath) {
  return renamehostpathfree(mapdospath(fromdospath), mapdospath(todospath));
}

status makedirectory(std::string_view dospath) {
  std::string path = mapdospath(dospath);
  // The umask takes its bits from 0777. A name already taken fails with EEXIST, even when it is a
  // folder.
  if (::mkdir(path.c_str(), 0777) != 0) return lasterror();
  return {};
}

bool isregularfile(std::string_view dospath) {
  auto st = statof(dospath);
  return st && S_ISREG(st->st_mode);
}

bool isdirectory(std::string_view dospath) {
  auto st = statof(dospath);
  return st && S_ISDIR(st->st_mode);
}

// Both names are resolved to absolute paths without links, then compared component by component,
// not as text: /srv/up holds /srv/up/x, but not /srv/upper, whose second component differs. A
// folder counts as inside itself.
bool isinsidefolder(std::string_view dospath, std::string_view dosfolder) {
  std::error_code ec;
  std::filesystem::path inner = std::filesystem::canonical(mapdospath(dospath), ec);
  if (ec) return false;
  std::filesystem::path outer = std::filesystem::canonical(mapdospath(dosfolder), ec);
  if (ec) return false;
  auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  // The whole of outer was matched, so inner starts with it. When inner is the shorter path, the
  // comparison ends before outer does and the answer is false.
  return end == outer.end();
}

result<std::uint64_t> regularfilelength(std::string_view dospath) {
  auto st = statof(dospath);
  if (!st) return failure{st.error()};
  if (!S_ISREG(st->st_mode)) return failure{S_ISDIR(st->st_mode) ? EISDIR : EINVAL};
  return static_cast<std::uint64_t>(st->st_size);
}

std::vector<std::string> regularfilesbelow(std::string_view dospath) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  fs::path root = mapdospath(dospath);
  std::error_code ec;
  // The iterator does not descend through directory links by default.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return found;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // The link question has to be asked separately, since is_regular_file follows links and would
    // accept a link to an ordinary file.
    if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
    // Worked out from the path text alone: with root up, the entry up/a/b.txt is listed as
    // a/b.txt.
    found.push_back(it->path().lexically_relative(root).generic_string());
  }
  // A folder gives its entries in no fixed order; sorting makes the result the same for the same
  // files.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing gives an empty string, not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setenvironment(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void sleepmilliseconds(unsigned milliseconds) {
  struct timespec wait {};
  // Split because nanosleep refuses a nanosecond part of a full second or more: 1500 becomes 1
  // second and 500000000 nanoseconds.
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // An interrupted nanosleep writes the time left into wait, so the next round sleeps only the
  // rest.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace host
