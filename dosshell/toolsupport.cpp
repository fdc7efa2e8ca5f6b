// What the outside tools share: DOS arguments as host paths, starting an archiver, and keeping
// what an unpacker wrote inside its folder.
#include "dosshell/toolsupport.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dosshell/statuses.h"
#include "host/dospath.h"
#include "host/folderentries.h"
#include "host/process.h"
#include "host/spacerelease.h"

namespace dosshell {

std::string folderpath(std::string_view dosfolder) {
  while (dosfolder.size() > 1 && (dosfolder.back() == '\\' || dosfolder.back() == '/') &&
         dosfolder[dosfolder.size() - 2] != ':') {
    dosfolder.remove_suffix(1);
  }
  return absolutepath(dosfolder);
}

std::string absolutepath(std::string_view dospath) {
  std::error_code ec;
  std::filesystem::path mapped = host::mapdospath(dospath);
  std::filesystem::path full = std::filesystem::absolute(mapped, ec);
  return (ec ? mapped : full).string();
}

int runarchiver(const std::vector<std::string>& argv, const host::file& workingfolder,
                const std::vector<const host::file*>& passed, const console& out) {
  // Text already printed comes before the archiver's own; the space of removed files is free.
  std::fflush(stdout);
  host::awaitreleases();
  host::spawnoptions options;
  options.workingfolder = &workingfolder;
  options.passed = passed;
  options.discardoutput = out.discarded();
  options.capture = out.kept();
  host::result<int> status = host::spawnandwait(argv, options);
  if (!status) {
    out.print("\n" + argv.front() + " cannot be started");
    return notstartedstatus;
  }
  return *status;
}

bool removestrays(const host::file& folder) {
  host::result<std::vector<host::entrybelow>> entries = host::entriesbelow(folder);
  if (!entries) return false;
  bool plain = true;
  for (const host::entrybelow& e : *entries) {
    if (e.is != host::entrybelow::type::other) continue;
    host::removebeneath(folder, e.path);
    plain = false;
  }
  return plain;
}

}  // namespace dosshell
