// What the outside tools share: DOS arguments as host paths, starting an archiver, and keeping
// what an unpacker wrote inside its folder.
#include "dosshell/toolsupport.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dosshell/statuses.h"
#include "host/dospath.h"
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

int runarchiver(const std::vector<std::string>& argv, const std::string& workingdirectory,
                const console& out) {
  // Text already printed comes before the archiver's own; the space of removed files is free.
  std::fflush(stdout);
  host::awaitreleases();
  host::spawnoptions options;
  options.workingdirectory = workingdirectory;
  options.discardoutput = out.discarded();
  options.capture = out.kept();
  host::result<int> status = host::spawnandwait(argv, options);
  if (!status) {
    out.print("\n" + argv.front() + " cannot be started");
    return notstartedstatus;
  }
  return *status;
}

bool removestrays(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> strays;
  // The iterator does not descend through links to folders.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return false;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return false;
    fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) strays.push_back(it->path());
  }
  for (const auto& stray : strays) fs::remove(stray, ec);
  return strays.empty();
}

}  // namespace dosshell
