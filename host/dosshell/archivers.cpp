// The DOS unpackers, carried out by Linux archivers: lharc by lhasa, pkxarc by nomarch, arj by
// arj. Each unpacks every member, without its path, into the folder named.
#include <filesystem>
#include <string>
#include <vector>

#include "host/dosshell/toolsupport.h"
#include "host/dosshell/tools.h"
#include "host/dospath.h"

namespace dosshell {

namespace {

constexpr int badusage = 2;

// Runs an unpacker into folder, then clears out anything that is not a plain file or folder: an
// archive can carry symbolic links, and a link left behind would lead later writes elsewhere.
int unpack(const std::vector<std::string>& argv, const std::string& folder,
           const std::string& workingdirectory, const console& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return badusage;
  int status = runarchiver(argv, workingdirectory, out);
  bool plain = keeponlyplainfiles(folder);
  if (status != 0) return status;
  return plain ? 0 : 1;
}

bool isextractcommand(const std::string& word) { return host::dosnameequal(word, "e"); }

}  // namespace

// lharc e ARCHIVE DIR\  ->  lhasa xfiw=DIR ARCHIVE ('f' overwrites without asking, 'i' drops
// member paths).
int lharc(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return badusage;
  std::string archive = absolutepath(command.args[1]);
  std::string folder = folderpath(command.args[2]);
  return unpack({"lhasa", "xfiw=" + folder, archive}, folder, "", out);
}

// pkxarc ARCHIVE DIR\  ->  nomarch -U ARCHIVE, run inside DIR (-U keeps the stored case).
int pkxarc(const commandline& command, const console& out) {
  if (command.args.size() != 2) return badusage;
  std::string archive = absolutepath(command.args[0]);
  std::string folder = folderpath(command.args[1]);
  return unpack({"nomarch", "-U", archive}, folder, folder, out);
}

// arj e ARCHIVE DIR\  ->  arj e -y -i ARCHIVE DIR/ (-y answers every question, -i drops the
// progress indicator). A damaged archive ends with a non-zero status.
int arj(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return badusage;
  std::string archive = absolutepath(command.args[1]);
  std::string folder = folderpath(command.args[2]);
  return unpack({"arj", "e", "-y", "-i", archive, folder + "/"}, folder, "", out);
}

}  // namespace dosshell
