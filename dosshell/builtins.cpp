// The interpreter's own commands: copy, erase, rename, md, echo and the board's deldir.
#include "dosshell/builtins.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "dosshell/statuses.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filecopy.h"
#include "host/fileops.h"
#include "host/folderentries.h"
#include "host/heldfiles.h"
#include "host/hostfile.h"
#include "host/plainfile.h"
#include "host/result.h"
#include "host/scratchhome.h"
#include "host/spacerelease.h"

namespace dosshell {

namespace {

bool lstatof(const std::string& path, struct stat& st) {
  host::result<struct stat> found = host::lstatmapped(path, {});
  if (found) st = *found;
  return found.has_value();
}

// The mapping has looked at the entry already; its answer stands in for a second look.
bool statof(const std::string& path, const host::lastentry& seen, struct stat& st) {
  host::result<struct stat> found = host::statmapped(path, seen);
  if (found) st = *found;
  return found.has_value();
}

// The DOS folder part of a name, separator included ("" for a bare name, "C:" for "C:NAME").
std::string_view dosfolderof(std::string_view dospath) {
  std::size_t cut = dospath.find_last_of("\\/");
  if (cut != std::string_view::npos) return dospath.substr(0, cut + 1);
  if (dospath.size() >= 2 && dospath[1] == ':') return dospath.substr(0, 2);
  return {};
}

std::string hostfolderof(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// How often a copy that found the disk full is tried in all, while space is being given back.
constexpr int maxcopytries = 4;

void copyfailed(const console& out, const std::string& message) {
  out.print(message + "\n        0 file(s) copied\n");
}

}  // namespace

int copy(const commandline& command, const console& out) {
  if (command.args.empty()) {
    out.print("Required parameter missing\n");
    return failedstatus;
  }
  if (command.args.size() > 2) {
    out.print("Too many parameters - " + command.args[2] + "\n");
    return failedstatus;
  }
  const std::string& sourcename = command.args[0];
  // As in DOS, a copy without a target goes to the working directory.
  std::string targetname = command.args.size() == 2 ? command.args[1] : std::string(".");

  // The file the run holds under the source's name is the one copied, as the run checked it;
  // any other is opened by its name, never through a link (a DOS program meets none).
  host::heldfile source = host::heldunder(sourcename);
  if (!source) {
    host::result<host::heldfile> opened = host::holdregular(sourcename);
    if (!opened) {
      copyfailed(out, "File not found - " + sourcename);
      return failedstatus;
    }
    source = std::move(*opened);
  }
  const host::filefacts& sourcefacts = source->facts;
  std::string sourcebase(source->name());

  // Where the copy goes: its folder, held open, and its name there; the host path of a folder the
  // DOS paths are mapped in, so that the mapping learns of the new name.
  std::optional<host::file> folder;
  std::string name;
  std::optional<std::string> mapped;
  if (host::inscratchhome(targetname)) {
    // In the run's scratch home: a folder of that name takes the source's name, anything else is
    // the copy's own name; nothing on the way is a link.
    if (host::result<host::file> named = host::openfolder(targetname)) {
      folder = std::move(*named);
      name = sourcebase;
    } else if (host::result<host::placed> at = host::placeof(targetname)) {
      folder = std::move(at->folder);
      name = at->name;
    }
  } else {
    host::lastentry seen;
    std::string target = host::mapdospath(targetname, &seen);
    struct stat targetstat;
    if (statof(target, seen, targetstat) && S_ISDIR(targetstat.st_mode)) {
      // The name as the source has it on disk, in the folder already found.
      target = host::mapnamein(target, sourcebase, &seen);
    }
    if (host::result<host::file> opened = host::openhostfolder(hostfolderof(target))) {
      folder = std::move(*opened);
      name = target.substr(target.find_last_of('/') + 1);
      mapped = hostfolderof(target);
    }
  }
  if (!folder) {
    copyfailed(out, "Unable to create destination");
    return failedstatus;
  }
  host::result<host::filefacts> there = host::entryfactsat(*folder, name);
  bool replacing = there.has_value();
  if (replacing) {
    if (there->samefile(sourcefacts)) {
      copyfailed(out, "File cannot be copied onto itself");
      return failedstatus;
    }
    if (there->directory) {
      copyfailed(out, "Unable to create destination");
      return failedstatus;
    }
  }

  // A new name is taken only while it is still free, so a file that took it meanwhile is never
  // replaced (see host/filecopy.h).
  std::optional<host::folderchange> change;
  if (mapped) change.emplace(*mapped);
  // A full disk may only be waiting for the space of files this process removed just before:
  // once that is given back, the copy is tried again, a few times with short pauses while the
  // file system may still be counting it (see releasedrecently). A disk full for good is told
  // at once.
  int tries = 0;
  auto worthanothertry = [&tries](int error) {
    if ((error != ENOSPC && error != EDQUOT) || tries >= maxcopytries) return false;
    bool waited = host::awaitreleases();
    if (!waited && !host::releasedrecently()) return false;
    if (tries > 0) host::sleepmilliseconds(10u << tries);
    ++tries;
    return true;
  };
  struct timespec modified {};
  modified.tv_sec = static_cast<time_t>(sourcefacts.modified / 1000000000);
  modified.tv_nsec = static_cast<long>(sourcefacts.modified % 1000000000);
  if (modified.tv_nsec < 0) {
    modified.tv_nsec += 1000000000;
    --modified.tv_sec;
  }
  // A copy held back for its caller keeps its temporary's name until the caller names it.
  const bool heldback = host::copystaging();
  for (;;) {
    host::result<host::pendingcopy> copy = host::startcopy(*folder, name, sourcefacts.mode & 0777);
    host::status done = copy ? copy->finish(source->handle, modified, replacing)
                             : host::status(host::failure{copy.error()});
    if (done) break;
    int error = done.error();
    // EEXIST: another copy to the target is at work, or its name was taken meanwhile.
    bool taken = error == EEXIST;
    if (!taken && worthanothertry(error)) continue;
    if (copy && !taken) {
      copyfailed(out,
                 error == ENOSPC || error == EDQUOT ? "Insufficient disk space" : "Write failure");
    } else {
      copyfailed(out, "Unable to create destination");
    }
    return failedstatus;
  }
  if (change) change->added(heldback ? host::copytemporary(name) : name);
  out.print("        1 file(s) copied\n");
  return successstatus;
}

int erase(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return failedstatus;
  }
  // A folder is no file: its unlink fails. A name the run holds goes only while it still names
  // the file held: whatever took its place since stays.
  host::heldfile held = host::heldunder(command.args[0]);
  host::status removed = held ? host::removeif(command.args[0], held->facts.identity)
                              : host::removefile(command.args[0]);
  if (!removed) {
    // DOS's own words where DOS has them; the host's for a failing disk.
    int error = removed.error();
    if (error == ENOENT || error == EISDIR || error == ENOTDIR) {
      out.print("File not found\n");
    } else if (error == EACCES || error == EPERM || error == EROFS) {
      out.print("Access denied\n");
    } else {
      out.print("Erase failed: " + host::errortext(error) + "\n");
    }
    return failedstatus;
  }
  return successstatus;
}

int rename(const commandline& command, const console& out) {
  if (command.args.size() != 2) {
    out.print(command.args.size() < 2 ? "Required parameter missing\n" : "Too many parameters\n");
    return failedstatus;
  }
  const std::string& oldname = command.args[0];
  const std::string& newname = command.args[1];
  // The new name is a bare name in the old file's folder: DOS does not move files by renaming.
  if (newname.find_first_of("\\/:") != std::string::npos || newname == "." || newname == "..") {
    out.print("Invalid parameter - " + newname + "\n");
    return failedstatus;
  }
  std::string from = host::mapdospath(oldname);
  struct stat fromstat;
  if (!lstatof(from, fromstat) || S_ISDIR(fromstat.st_mode)) {
    out.print("Duplicate file name or file not found\n");
    return failedstatus;
  }
  std::string to = host::mapdospath(std::string(dosfolderof(oldname)) + newname);
  struct stat tostat;
  if (lstatof(to, tostat)) {
    if (tostat.st_dev != fromstat.st_dev || tostat.st_ino != fromstat.st_ino) {
      out.print("Duplicate file name or file not found\n");
      return failedstatus;
    }
    // Only the spelling changes: the new name matched the old file itself.
    to = hostfolderof(from) + "/" + newname;
  }
  if (host::status renamed = host::renamehostpathfree(from, to); !renamed) {
    bool samefile = to.substr(to.find_last_of('/') + 1) == from.substr(from.find_last_of('/') + 1);
    if (!(samefile && renamed.error() == EEXIST)) {
      out.print("Duplicate file name or file not found\n");
      return failedstatus;
    }
  }
  return successstatus;
}

int mkdir(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return failedstatus;
  }
  if (!host::makefolder(command.args[0])) {
    out.print("Unable to create directory\n");
    return failedstatus;
  }
  return successstatus;
}

int echo(const commandline& command, const console& out) {
  if (command.args.empty()) {
    out.print("ECHO is on\n");
    return successstatus;
  }
  std::string text;
  for (const std::string& arg : command.args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  out.print(text + "\n");
  return successstatus;
}

int deldir(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return failedstatus;
  }
  // The run never waits for input: without a piped "y" nothing is removed.
  if (!command.piped || !host::dosnameequal(command.input, "y")) return failedstatus;
  // A folder is emptied through its descriptors, never following a link: a link of the name
  // is removed itself.
  host::status removed = host::removefolder(command.args[0]);
  if (removed) return successstatus;
  // Nothing of the name, or no folder: nothing to remove, and nothing to tell.
  if (removed.error() == ENOENT || removed.error() == EINVAL) return failedstatus;
  out.print("Unable to remove " + command.args[0] + ": " + host::errortext(removed.error()) + "\n");
  return failedstatus;
}

}  // namespace dosshell
