// pkzip, carried out in-process: pkzip [-mpr] ZIP FOLDER\PATTERN adds the matching files to ZIP
// (-r below every subfolder too, -p with their paths relative to FOLDER, -m removing them once
// the archive is written). A new archive is written by zipwriter (parallel deflate, see
// zipwriter.h for why); adding to an archive that is there, and archives of a shape zipwriter
// does not write, go through libzip.
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/dossearch.h"
#include "host/dosshell/toolsupport.h"
#include "host/dosshell/tools.h"
#include "host/dosshell/zipwriter.h"
#include "host/spacerelease.h"

namespace dosshell {

namespace {

constexpr int badusage = 16;   // PKZIP's errorlevel for a bad command line
constexpr int nothingtodo = 12;
constexpr int cannotwrite = 4;
// Level 6 packs nearly as small as 9 in much less time.
constexpr zip_uint32_t deflatelevel = 6;

struct options {
  bool move = false;
  bool recurse = false;
  bool paths = false;
};

bool parseoptions(std::string_view word, options& set) {
  for (char c : word.substr(1)) {
    switch (c) {
      case 'm': case 'M': set.move = true; break;
      case 'p': case 'P': set.paths = true; break;
      case 'r': case 'R': set.recurse = true; break;
      default: return false;
    }
  }
  return word.size() > 1;
}

bool matches(std::string_view pattern, std::string_view name) {
  // "*.*" is every file to DOS, those without an extension included.
  return pattern == "*.*" || pattern == "*" || host::doswildcardmatch(pattern, name);
}

struct member {
  std::filesystem::path file;
  std::string name;  // as stored: relative to the folder, '/' between components
};

// The files a wildcard name such as test\*.* stands for, in a stable order.
std::vector<member> gather(std::string_view wanted, const options& set) {
  namespace fs = std::filesystem;
  std::string_view folder;
  std::string_view pattern = wanted;
  if (auto cut = wanted.find_last_of("\\/:"); cut != std::string_view::npos) {
    folder = wanted.substr(0, cut + 1);
    pattern = wanted.substr(cut + 1);
  }
  fs::path root = folder.empty() ? fs::current_path() : fs::path(folderpath(folder));
  std::error_code ec;
  if (pattern.find_first_of("*?") == std::string_view::npos && fs::is_directory(root / pattern, ec)) {
    root /= pattern;
    pattern = "*.*";
  }
  std::vector<member> found;
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code sec;
    // Links are never followed: only what really lies in the folder is packed.
    if (entry.symlink_status(sec).type() != fs::file_type::regular) return;
    std::string leaf = entry.path().filename().string();
    if (!matches(pattern, leaf)) return;
    std::string name = set.paths ? entry.path().lexically_relative(root).generic_string() : leaf;
    found.push_back({entry.path(), name});
  };
  if (set.recurse) {
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (auto end = fs::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) take(*it);
  } else {
    fs::directory_iterator it(root, ec);
    for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) take(*it);
  }
  std::sort(found.begin(), found.end(), [](const member& a, const member& b) { return a.name < b.name; });
  return found;
}

// libzip adds to an archive that is there (a member of the same name is replaced) or writes a
// new one; it writes a temporary file and renames it into place, so a failure leaves no half
// archive.
bool packwithlibzip(const std::string& archivepath, const std::vector<member>& members) {
  int error = 0;
  zip_t* archive = zip_open(archivepath.c_str(), ZIP_CREATE, &error);
  if (archive == nullptr) return false;
  for (const auto& m : members) {
    zip_source_t* source = zip_source_file(archive, m.file.c_str(), 0, 0);
    if (source == nullptr) {
      zip_discard(archive);
      return false;
    }
    zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, deflatelevel) != 0) {
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

// A new archive through zipwriter; one that is there already (or anything else by that name) is
// libzip's to add to or to refuse.
zipwrite packnew(const std::string& archivepath, const std::vector<member>& members) {
  std::error_code ec;
  if (std::filesystem::symlink_status(archivepath, ec).type() != std::filesystem::file_type::not_found) {
    return zipwrite::unsuitable;
  }
  std::vector<zipsource> sources;
  sources.reserve(members.size());
  for (const auto& m : members) sources.push_back({m.file.string(), m.name});
  return writenewzip(archivepath, sources);
}

}  // namespace

int pkzip(const commandline& command, const console& out) {
  options set;
  std::vector<std::string_view> words;
  for (const auto& arg : command.args) {
    if (words.empty() && arg.size() > 0 && arg[0] == '-') {
      if (!parseoptions(arg, set)) return badusage;
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 2) return badusage;

  std::vector<member> members = gather(words[1], set);
  if (members.empty()) {
    out.print("\nNothing to do!");
    return nothingtodo;
  }
  // Without paths two files can share a name; one would replace the other and, moved, be lost.
  auto samename = [](const member& a, const member& b) { return a.name == b.name; };
  if (std::adjacent_find(members.begin(), members.end(), samename) != members.end()) {
    out.print("\nTwo files would share a name in the archive");
    return badusage;
  }
  std::string archivepath = absolutepath(words[0]);
  // The new archive may need the space of files removed just before.
  host::awaitreleases();
  switch (packnew(archivepath, members)) {
    case zipwrite::written: break;
    case zipwrite::failed: return cannotwrite;
    case zipwrite::unsuitable:
      if (!packwithlibzip(archivepath, members)) return cannotwrite;
      break;
  }
  if (set.move) {
    std::error_code ec;
    for (const auto& m : members) std::filesystem::remove(m.file, ec);
  }
  return 0;
}

}  // namespace dosshell
