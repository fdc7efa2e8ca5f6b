// The DOS unpackers, carried out by Linux archivers: lharc by lhasa, pkxarc by nomarch, arj by
// arj. Each unpacks every member into the folder named, keeping the member's folders below it
// (ARC has none). The archiver reads the very archive whose headers were checked, through the
// descriptor it is given, and starts in a folder held open, so that neither name is looked up
// again in a folder that others write. The archive's own headers are read first
// (archive/listing.h): an archive with a member named outside the folder, a link or device, or that
// is encrypted, damaged or one volume of a set, is not handed to the archiver at all. The archivers
// keep most of that out by themselves, but not all of it: arj follows "SUB/../../NAME" out of its
// folder and makes the devices and FIFOs an archive describes.
#include <optional>
#include <string>
#include <vector>

#include "archive/listing.h"
#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "dosshell/toolsupport.h"
#include "host/dospath.h"
#include "host/folderentries.h"
#include "host/heldfiles.h"
#include "host/hostfile.h"
#include "host/scratchhome.h"

namespace dosshell {

namespace {

using lister = archive::listing (*)(const archive::readfunction& read);

// What an unpacker is given: the archive, held open, which the archiver reads as /dev/fd/3, and
// the folder it unpacks into, by its name in the folder the archiver starts in. Each is the
// run's own when it holds one under the name (an upload it checked, a folder in its scratch
// home); anything else is opened without following a link at its last component.
struct unpackplaces {
  host::file archive;
  host::placed at;    // the folder the archiver starts in, and the folder's name there
  host::file folder;  // the folder itself
};

std::optional<unpackplaces> placesof(const std::string& dosarchive, const std::string& dosfolder) {
  unpackplaces p;
  if (host::heldfile held = host::heldunder(dosarchive)) {
    host::result<host::file> again = host::duplicate(held->handle);
    if (!again) return std::nullopt;
    p.archive = std::move(*again);
  } else {
    host::result<host::file> opened = host::openhostreadonly(absolutepath(dosarchive));
    if (opened) p.archive = std::move(*opened);  // told as unreadable below
  }
  host::result<host::placed> at = host::placeof(dosfolder);
  if (!at) return std::nullopt;
  host::result<host::file> folder = host::openbeneath(at->folder, at->name);
  host::result<host::filefacts> facts =
      folder ? host::factsof(*folder) : host::result<host::filefacts>(host::failure{EBADF});
  if (!facts || !facts->directory) return std::nullopt;
  p.at = std::move(*at);
  p.folder = std::move(*folder);
  return p;
}

// Runs an unpacker once the archive's headers allow it, then clears out anything in its folder
// that is not a plain file or folder: a link left behind would lead later writes elsewhere.
// argv names the archive and the folder as the archiver is to be given them; inside says the
// archiver starts in the folder itself rather than in the one that holds it.
int unpack(lister list, const std::string& dosarchive, const std::string& dosfolder,
           const std::vector<std::string>& argv, bool inside, const console& out) {
  std::optional<unpackplaces> p = placesof(dosarchive, dosfolder);
  if (!p) return usagestatus;
  archive::listing listed{archive::refusal::unreadable, {}};
  if (p->archive.isopen()) {
    listed = list([&](std::uint64_t at, std::span<std::byte> into) {
      return host::readat(p->archive, at, into);
    });
  }
  if (listed.refused != archive::refusal::none) {
    out.print("\n" + dosarchive +
              " not unpacked: " + std::string(archive::reasontext(listed.refused)));
    return refusedstatus;
  }
  int status = runarchiver(argv, inside ? p->folder : p->at.folder, {&p->archive}, out);
  bool plain = removestrays(p->folder);
  if (status != successstatus) return status;
  return plain ? successstatus : failedstatus;
}

bool isextractcommand(const std::string& word) { return host::dosnameequal(word, "e"); }

// The folder's name as the archiver is given it, in the folder it starts in.
std::string leafof(const std::string& dosfolder) {
  host::result<host::placed> at = host::placeof(dosfolder);
  return at ? at->name : std::string();
}

}  // namespace

// lharc e ARCHIVE DIR\  ->  lhasa xfw=DIR /dev/fd/3 ('f' overwrites without asking; the members
// keep their folders, which lhasa makes below DIR).
int lharc(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return usagestatus;
  return unpack(archive::listlzh, command.args[1], command.args[2],
                {"lhasa", "xfw=" + leafof(command.args[2]), "/dev/fd/3"}, false, out);
}

// pkxarc ARCHIVE DIR\  ->  nomarch -U /dev/fd/3, run inside DIR (-U keeps the stored case).
int pkxarc(const commandline& command, const console& out) {
  if (command.args.size() != 2) return usagestatus;
  return unpack(archive::listarc, command.args[0], command.args[1], {"nomarch", "-U", "/dev/fd/3"},
                true, out);
}

// arj e ARCHIVE DIR\  ->  arj x -y -i /dev/fd/3. DIR/ (x keeps the members' folders, -y answers
// every question, -i drops the progress indicator; the dot says the archive's name has no
// extension, which arj would otherwise add). A damaged archive ends with a non-zero status.
int arj(const commandline& command, const console& out) {
  if (command.args.size() != 3 || !isextractcommand(command.args[0])) return usagestatus;
  return unpack(archive::listarj, command.args[1], command.args[2],
                {"arj", "x", "-y", "-i", "/dev/fd/3.", leafof(command.args[2]) + "/"}, false, out);
}

}  // namespace dosshell
