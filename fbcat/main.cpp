// fbcat: lists a board's file base, or checks its invariants.
#include <cstdio>
#include <string>
#include <string_view>

#include "filebase/survey.h"
#include "host/fileops.h"

namespace {

const char* const helptext =
    "usage: fbcat [DIR]          list the records of DIR/FILEBASE.DAT\n"
    "       fbcat --check [--root ROOT] [DIR]\n"
    "                            check that every index entry names its record, no\n"
    "                            name is indexed twice, every live record is indexed\n"
    "                            and no name is in two; with the drive root (ROOT or\n"
    "                            DOSROOT) also that each live record's file is stored\n"
    "                            with its length; exit 1 if not\n"
    "       fbcat --version      print the version\n"
    "DIR is a DOS or host path; the default is the current directory.\n";

// DIR as the directory prefix the file base names are put behind.
std::string directoryprefix(std::string dir) {
  // An empty DIR stays empty, so the names get no prefix; it must leave here because back() below
  // needs at least one character.
  if (dir.empty()) return dir;
  // A host path below $DOSROOT names the same folder as the DOS path of its remainder.
  if (!host::isdirectory(dir)) {
    if (auto root = host::environment("DOSROOT")) {
      std::string base = *root;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      // The character after the base must be a slash, so that with DOSROOT=/srv/dos/ the base
      // /srv/dos turns /srv/dos/TARN into /TARN but leaves /srv/dosbox alone.
      if (dir.size() > base.size() && dir.compare(0, base.size(), base) == 0 &&
          dir[base.size()] == '/')
        dir = dir.substr(base.size());
    }
  }
  // A drive such as C: gets no backslash, which would turn the drive's current directory into its
  // root.
  if (dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string dir;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(helptext, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs("fbcat " STOWIT_VERSION "\n", stdout);
      return 0;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--root" && i + 1 < argc && argv[i + 1][0] != '\0') {
      // The board's drive root, where the records' file locations are: DOSROOT for this run.
      host::setenvironment("DOSROOT", argv[++i]);
    } else if (arg.size() > 1 && arg.substr(0, 2) == "--") {
      std::fprintf(stderr, "fbcat: unknown option %s\n%s", argv[i], helptext);
      return 2;
    } else if (positional++ == 0) {
      dir = arg;
    } else {
      std::fputs(helptext, stderr);
      return 2;
    }
  }

  std::string prefix = directoryprefix(dir);
  auto contents = filebase::readfilebase(prefix);
  if (!contents) {
    std::fprintf(stderr, "fbcat: cannot read %sFILEBASE.DAT\n", prefix.c_str());
    return 1;
  }
  if (!check) {
    std::fputs(filebase::listfilebase(*contents).c_str(), stdout);
    return 0;
  }
  auto problems = filebase::checkfilebase(*contents);
  // Without a drive root the locations would be looked for from the host's root: not the board.
  const auto root = host::environment("DOSROOT");
  const bool reachable = root && !root->empty();
  if (reachable) {
    auto stored = filebase::checkstoredfiles(*contents);
    problems.insert(problems.end(), stored.begin(), stored.end());
  }
  for (const auto& line : problems) std::printf("%s\n", line.c_str());
  if (!problems.empty()) {
    std::printf("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
    return 1;
  }
  std::size_t entries = 0;
  for (const auto& index : contents->indexes) entries += index.entries.size();
  std::printf("ok: %zu records, %zu index entries in %zu index files\n", contents->records.size(),
              entries, contents->indexes.size());
  if (!reachable) std::printf("stored files not checked: no drive root (--root ROOT or DOSROOT)\n");
  return 0;
}
