// The DOS unpackers, carried out by Linux archivers: lharc by lhasa, pkxarc by nomarch, arj by
// arj. Each unpacks every member into the folder named, keeping the member's folders below it
// (ARC has none). The archive's own headers are read first (archive/listing.h): an archive with
// a member named outside the folder, a link or device, or that is encrypted, damaged or one
// volume of a set, is not handed to the archiver at all. The archivers keep most of that out by
// themselves, but not all of it: arj follows "SUB/../../NAME" out of its folder and makes the
// devices and FIFOs an archive describes.
#include <filesystem>
#include <string>
#include <vector>

#include "archive/listing.h"
#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "dosshell/toolsupport.h"
#include "host/dospath.h"
#include "host/hostfile.h"

namespace dosshell {

namespace {

using lister = archive::listing (*)(const archive::readfunction& read);

// Runs an unpacker into folder once the archive's headers allow it, then clears out anything
// that is not a plain file or folder: a link left behind would lead later writes elsewhere.
int unpack(lister list, const std::string& dosarchive, const std::vector<std::string>& argv,
           const std::string& folder, const std::string& workingdirectory, const console& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return usagestatus;
  archive::listing listed{archive::refusal::unreadable, {}};
  if (auto f = host::openhostreadonly(absolutepath(dosarchive))) {
    listed = list(
        [&](std::uint64_t at, std::span<std::byte> into) { return host::readat(*f, at, into); });
  }
  if (listed.refused != archive::refusal::none) {
    out.print("\n" + dosarchive +
              " not unpacked: " + std::string(archive::reasontext(listed.refused)));
    return refusedstatus;
  }
  int status = runarchiver(argv, workingdirectory, out);
  bool plain = removestrays(folder);
  if (status != successstatus) return status;
  return plain ? successstatus : failedstatus;
}

bool isextractcommand(const std::string& word) { return host::dosnameequal(word, "e"); }

}  // namespace

// lharc e ARCHIVE DIR\  ->  lhasa xfw=DIR ARCHIVE ('f' overwrites without asking; the members
// keep their folders, which lhasa makes below DIR).
int lharc(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return usagestatus;
  std::string archive = absolutepath(command.args[1]);
  std::string folder = folderpath(command.args[2]);
  return unpack(archive::listlzh, command.args[1], {"lhasa", "xfw=" + folder, archive}, folder, "",
                out);
}

// pkxarc ARCHIVE DIR\  ->  nomarch -U ARCHIVE, run inside DIR (-U keeps the stored case).
int pkxarc(const commandline& command, const console& out) {
  if (command.args.size() != 2) return usagestatus;
  std::string archive = absolutepath(command.args[0]);
  std::string folder = folderpath(command.args[1]);
  return unpack(archive::listarc, command.args[0], {"nomarch", "-U", archive}, folder, folder, out);
}

// arj e ARCHIVE DIR\  ->  arj x -y -i ARCHIVE DIR/ (x keeps the members' folders, -y answers
// every question, -i drops the progress indicator). A damaged archive ends with a non-zero status.
int arj(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return usagestatus;
  std::string archive = absolutepath(command.args[1]);
  std::string folder = folderpath(command.args[2]);
  return unpack(archive::listarj, command.args[1], {"arj", "x", "-y", "-i", archive, folder + "/"},
                folder, "", out);
}

}  // namespace dosshell
