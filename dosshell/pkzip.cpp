// pkzip, carried out in-process: pkzip [-mpr] ZIP FOLDER\PATTERN adds the matching files to ZIP
// (-r below every subfolder too, -p with their paths relative to FOLDER, -m removing them once
// the archive is written). With -p and -r a folder that holds no file is stored as a folder
// entry, so that an empty folder of an unpacked archive is not lost. The writing is the zip
// library's (zip/zippack.h); this adapter turns the DOS arguments into host paths.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "dosshell/toolsupport.h"
#include "host/dospath.h"
#include "host/dossearch.h"
#include "host/folderentries.h"
#include "host/heldfiles.h"
#include "host/hostfile.h"
#include "host/scratchhome.h"
#include "host/spacerelease.h"
#include "zip/zippack.h"

namespace dosshell {

namespace {

struct options {
  bool move = false;
  bool recurse = false;
  bool paths = false;
};

bool parseoptions(std::string_view word, options& set) {
  for (char c : word.substr(1)) {
    switch (c) {
      case 'm':
      case 'M': set.move = true; break;
      case 'p':
      case 'P': set.paths = true; break;
      case 'r':
      case 'R': set.recurse = true; break;
      default: return false;
    }
  }
  return word.size() > 1;
}

bool matches(std::string_view pattern, std::string_view name) {
  // "*.*" is every file to DOS, those without an extension included.
  return pattern == "*.*" || pattern == "*" || host::doswildcardmatch(pattern, name);
}

struct gathered {
  host::file root;                          // the folder packed, held open
  std::vector<zipfile::zipsource> members;  // files, then folder entries, each group by name;
                                            // paths relative to root, within it once it is placed
  std::vector<host::fileidentity> files;    // each member file, as it was found
};

// The files a wildcard name such as test\*.* stands for, in a stable order. The folder is the
// run's own when it holds one of the name (see host/scratchhome.h), and is walked through its
// descriptors: no link, at the folder or anywhere below it, is followed.
std::optional<gathered> gather(std::string_view wanted, const options& set) {
  std::string_view folder;
  std::string_view pattern = wanted;
  if (auto cut = wanted.find_last_of("\\/:"); cut != std::string_view::npos) {
    folder = wanted.substr(0, cut + 1);
    pattern = wanted.substr(cut + 1);
  }
  gathered found;
  host::result<host::file> root =
      folder.empty() ? host::openhostfolder(".") : host::openfolder(folder);
  if (!root) return std::nullopt;
  // "test" alone names the folder, as "test\*.*" does.
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    if (host::result<host::file> named = host::openbeneath(*root, std::string(pattern))) {
      if (host::result<host::filefacts> facts = host::factsof(*named); facts && facts->directory) {
        root = std::move(*named);
        pattern = "*.*";
      }
    }
  }
  found.root = std::move(*root);
  host::result<std::vector<host::entrybelow>> entries =
      set.recurse ? host::entriesbelow(found.root) : host::entriesin(found.root);
  if (!entries) return std::nullopt;

  std::vector<zipfile::zipsource> folders;
  std::set<std::string> holding;  // folders with a packed file or folder entry below them
  auto heldby = [&](const std::string& entry) {
    for (std::size_t cut = entry.find_last_of('/'); cut != std::string::npos && cut > 0;
         cut = entry.find_last_of('/', cut - 1)) {
      if (!holding.insert(entry.substr(0, cut)).second) break;
    }
  };
  struct member {
    zipfile::zipsource source;
    host::fileidentity identity;
  };
  std::vector<member> files;
  for (const host::entrybelow& e : *entries) {
    if (e.is == host::entrybelow::type::folder && set.paths && set.recurse) {
      folders.push_back({e.path, e.path + "/"});
      heldby(e.path);
      continue;
    }
    // Links are never followed: only what really lies in the folder is packed.
    if (e.is != host::entrybelow::type::file) continue;
    std::string leaf = e.path.substr(e.path.find_last_of('/') + 1);
    if (!matches(pattern, leaf)) continue;
    files.push_back({{e.path, set.paths ? e.path : leaf}, e.identity});
    heldby(e.path);
  }
  auto byname = [](const zipfile::zipsource& a, const zipfile::zipsource& b) {
    return a.name < b.name;
  };
  std::sort(files.begin(), files.end(),
            [&](const member& a, const member& b) { return byname(a.source, b.source); });
  for (member& m : files) {
    found.members.push_back(std::move(m.source));
    found.files.push_back(m.identity);
  }
  // A folder entry only for a folder that holds nothing: the paths below show every other one.
  std::erase_if(folders, [&](const zipfile::zipsource& f) { return holding.count(f.file) > 0; });
  std::sort(folders.begin(), folders.end(), byname);
  found.members.insert(found.members.end(), folders.begin(), folders.end());
  return found;
}

// The names in folder that look like a pkzip's temporary file ("NAME.ZIP.tmp<process>-<n>"),
// read once a process: what an earlier process left is all there by then, and reading the
// folder for every archive made a backlog of archives in one intake folder cost the square of
// its size. A leftover of a process that stops later is found by the next run.
std::vector<std::string> leftovernames(const std::filesystem::path& folder) {
  static std::mutex lock;
  static std::map<std::string, std::vector<std::string>> read;
  std::lock_guard<std::mutex> hold(lock);
  auto [known, fresh] = read.try_emplace(folder.string());
  if (!fresh) return known->second;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (auto end = std::filesystem::directory_iterator(); !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find(".tmp") != std::string::npos) known->second.push_back(std::move(name));
  }
  return known->second;
}

// A temporary file that a killed pkzip left beside the archive is removed once the process that
// wrote it is gone.
void clearleftovers(const std::string& archivepath) {
  namespace fs = std::filesystem;
  fs::path archive(archivepath);
  fs::path folder = archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
  std::string prefix = archive.filename().string() + ".tmp";
  for (const std::string& name : leftovernames(folder)) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    unsigned process = 0;
    auto [after, error] = std::from_chars(rest.data(), rest.data() + rest.size(), process);
    std::string_view serial(after, static_cast<std::size_t>(rest.data() + rest.size() - after));
    bool wellformed = error == std::errc() && serial.size() > 1 && serial[0] == '-' &&
                      serial.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    std::error_code sec;
    fs::path leftover = folder / name;
    if (wellformed && fs::symlink_status(leftover, sec).type() == fs::file_type::regular &&
        !host::processexists(process)) {
      host::removehostpath(leftover.string());
    }
  }
}

}  // namespace

int pkzip(const commandline& command, const console& out) {
  options set;
  std::vector<std::string_view> words;
  for (const auto& arg : command.args) {
    if (words.empty() && arg.size() > 0 && arg[0] == '-') {
      if (!parseoptions(arg, set)) return usagestatus;
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 2) return usagestatus;

  std::optional<gathered> gatheredfiles = gather(words[1], set);
  if (!gatheredfiles) {
    out.print("\nNothing to do!");
    return nothingstatus;
  }
  gathered& found = *gatheredfiles;
  auto& members = found.members;
  for (zipfile::zipsource& m : members) m.within = &found.root;
  if (members.empty() || zipfile::isfolderentry(members.front().name)) {
    out.print("\nNothing to do!");
    return nothingstatus;
  }
  // Without paths two files can share a name; one would replace the other and, moved, be lost.
  auto samename = [](const zipfile::zipsource& a, const zipfile::zipsource& b) {
    return a.name == b.name;
  };
  if (std::adjacent_find(members.begin(), members.end(), samename) != members.end()) {
    out.print("\nTwo files would share a name in the archive");
    return usagestatus;
  }
  std::string mappedarchive = host::mapdospath(words[0]);
  std::string archivepath = absolutepath(words[0]);
  clearleftovers(archivepath);
  // The new name keeps what the mapping knows of the folder current (see host/dospath.h).
  std::string archivename;
  host::folderchange change = host::folderchange::ofentry(mappedarchive, archivename);
  // The new archive may need the space of files removed just before.
  host::awaitreleases();
  // The archive is written in the folder being packed, which the caller clears (the scratch
  // folder), so a pkzip killed on the way leaves nothing beside the archive.
  zipfile::writeoptions written;
  written.tempwithin = &found.root;
  host::file made;
  written.written = &made;
  if (!zipfile::packzip(archivepath, members, written)) return unwrittenstatus;
  change.added(archivename);
  // The new archive as it was written, for the code that gave the command: whatever anyone puts
  // at its name afterwards is not it.
  if (made.isopen()) {
    if (host::result<host::filefacts> facts = host::factsof(made)) {
      host::handover(std::string(words[0]), host::plainfile{std::move(made), *facts, archivepath});
    }
  }
  if (set.move) {
    // Only what was packed goes, each file only while it is the one found, through the folder's
    // descriptor. Their storage is given back on the background thread, as for every file the
    // run removes: freeing the pages of a just unpacked file is most of what removing it costs.
    for (std::size_t i = 0; i < found.files.size(); ++i) {
      host::removebeneath(found.root, members[i].file, &found.files[i]);
    }
  }
  return successstatus;
}

}  // namespace dosshell
