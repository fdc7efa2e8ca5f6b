// pkzip, carried out in-process: pkzip [-mpr] ZIP FOLDER\PATTERN adds the matching files to ZIP
// (-r below every subfolder too, -p with their paths relative to FOLDER, -m removing them once
// the archive is written). With -p and -r a folder that holds no file is stored as a folder
// entry, so that an empty folder of an unpacked archive is not lost. The writing is the zip
// library's (zip/zippack.h); this adapter turns the DOS arguments into host paths.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "dosshell/toolsupport.h"
#include "host/dossearch.h"
#include "host/hostfile.h"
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
  std::filesystem::path root;
  std::vector<zipfile::zipsource> members;  // files, then folder entries, each group by name
};

// The files a wildcard name such as test\*.* stands for, in a stable order.
gathered gather(std::string_view wanted, const options& set) {
  namespace fs = std::filesystem;
  std::string_view folder;
  std::string_view pattern = wanted;
  if (auto cut = wanted.find_last_of("\\/:"); cut != std::string_view::npos) {
    folder = wanted.substr(0, cut + 1);
    pattern = wanted.substr(cut + 1);
  }
  gathered found;
  fs::path& root = found.root;
  root = folder.empty() ? fs::current_path() : fs::path(folderpath(folder));
  std::error_code ec;
  if (pattern.find_first_of("*?") == std::string_view::npos &&
      fs::is_directory(root / pattern, ec)) {
    root /= pattern;
    pattern = "*.*";
  }
  std::vector<zipfile::zipsource> folders;
  std::set<fs::path> holding;  // folders with a packed file or folder entry below them
  auto heldby = [&](const fs::path& entry) {
    for (fs::path up = entry.parent_path(); up != root && up.has_relative_path();
         up = up.parent_path()) {
      if (!holding.insert(up).second) break;
    }
  };
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code sec;
    // Links are never followed: only what really lies in the folder is packed.
    fs::file_type type = entry.symlink_status(sec).type();
    std::string relative = entry.path().lexically_relative(root).generic_string();
    if (type == fs::file_type::directory && set.paths && set.recurse) {
      folders.push_back({entry.path().string(), relative + "/"});
      heldby(entry.path());
      return;
    }
    if (type != fs::file_type::regular) return;
    std::string leaf = entry.path().filename().string();
    if (!matches(pattern, leaf)) return;
    found.members.push_back({entry.path().string(), set.paths ? relative : leaf});
    heldby(entry.path());
  };
  if (set.recurse) {
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (auto end = fs::recursive_directory_iterator(); !ec && it != end; it.increment(ec))
      take(*it);
  } else {
    fs::directory_iterator it(root, ec);
    for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) take(*it);
  }
  auto byname = [](const zipfile::zipsource& a, const zipfile::zipsource& b) {
    return a.name < b.name;
  };
  std::sort(found.members.begin(), found.members.end(), byname);
  // A folder entry only for a folder that holds nothing: the paths below show every other one.
  std::erase_if(folders,
                [&](const zipfile::zipsource& f) { return holding.count(fs::path(f.file)) > 0; });
  std::sort(folders.begin(), folders.end(), byname);
  found.members.insert(found.members.end(), folders.begin(), folders.end());
  return found;
}

// A temporary file that a killed pkzip left beside the archive ("NAME.ZIP.tmp<process>-<n>") is
// removed once the process that wrote it is gone.
void clearleftovers(const std::string& archivepath) {
  namespace fs = std::filesystem;
  fs::path archive(archivepath);
  std::string prefix = archive.filename().string() + ".tmp";
  std::error_code ec;
  fs::directory_iterator it(archive.parent_path().empty() ? fs::path(".") : archive.parent_path(),
                            ec);
  for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    unsigned process = 0;
    auto [after, error] = std::from_chars(rest.data(), rest.data() + rest.size(), process);
    std::string_view serial(after, static_cast<std::size_t>(rest.data() + rest.size() - after));
    bool wellformed = error == std::errc() && serial.size() > 1 && serial[0] == '-' &&
                      serial.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    std::error_code sec;
    if (wellformed && it->symlink_status(sec).type() == fs::file_type::regular &&
        !host::processexists(process)) {
      host::removehostpath(it->path().string());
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

  gathered found = gather(words[1], set);
  auto& members = found.members;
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
  std::string archivepath = absolutepath(words[0]);
  clearleftovers(archivepath);
  // The new archive may need the space of files removed just before.
  host::awaitreleases();
  // The archive is written in the folder being packed, which the caller clears (the scratch
  // folder), so a pkzip killed on the way leaves nothing beside the archive.
  if (!zipfile::packzip(archivepath, members, found.root.string())) return unwrittenstatus;
  if (set.move) {
    // Their storage is given back on the background thread, as for every file the run removes:
    // freeing the pages of a just unpacked file is most of what removing it costs.
    for (const auto& m : members) {
      if (!zipfile::isfolderentry(m.name)) host::removereleasinglater(m.file);
    }
  }
  return successstatus;
}

}  // namespace dosshell
