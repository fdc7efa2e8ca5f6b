// The interpreter's own commands: copy, erase, rename, md, echo and the board's deldir.
#include "dosshell/builtins.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "dosshell/statuses.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filecopy.h"
#include "host/fileops.h"
#include "host/hostfile.h"
#include "host/result.h"
#include "host/spacerelease.h"

namespace dosshell {

namespace {

namespace fs = std::filesystem;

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

  host::lastentry seen;
  std::string source = host::mapdospath(sourcename, &seen);
  struct stat sourcestat;
  if (!statof(source, seen, sourcestat) || !S_ISREG(sourcestat.st_mode)) {
    copyfailed(out, "File not found - " + sourcename);
    return failedstatus;
  }
  std::string target = host::mapdospath(targetname, &seen);
  struct stat targetstat;
  if (statof(target, seen, targetstat) && S_ISDIR(targetstat.st_mode)) {
    // The name as the source has it on disk, in the folder already found.
    std::string sourcebase = source.substr(source.find_last_of('/') + 1);
    target = host::mapnamein(target, sourcebase, &seen);
  }
  bool replacing = statof(target, seen, targetstat);
  if (replacing) {
    if (targetstat.st_dev == sourcestat.st_dev && targetstat.st_ino == sourcestat.st_ino) {
      copyfailed(out, "File cannot be copied onto itself");
      return failedstatus;
    }
    if (S_ISDIR(targetstat.st_mode)) {
      copyfailed(out, "Unable to create destination");
      return failedstatus;
    }
  }

  host::result<host::file> in = host::openreadonly(sourcename);
  if (!in) {
    copyfailed(out, "File not found - " + sourcename);
    return failedstatus;
  }
  // A new name is taken only while it is still free, so a file that took it meanwhile is never
  // replaced (see host/filecopy.h).
  host::folderchange change(hostfolderof(target));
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
  for (;;) {
    host::result<host::pendingcopy> copy = host::startcopy(target, sourcestat.st_mode & 0777);
    host::status done =
        copy ? copy->finish(*in, sourcestat.st_mtim, replacing) : host::failure{copy.error()};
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
  change.added(target.substr(target.find_last_of('/') + 1));
  out.print("        1 file(s) copied\n");
  return successstatus;
}

int erase(const commandline& command, const console& out) {
  if (command.args.size() != 1) {
    out.print(command.args.empty() ? "Required parameter missing\n" : "Too many parameters\n");
    return failedstatus;
  }
  // A folder is no file: its unlink fails.
  if (host::status removed = host::removefile(command.args[0]); !removed) {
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
  if (!host::makedirectory(command.args[0])) {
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
  fs::path path = host::mapdospath(command.args[0]);
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !(fs::is_directory(status) || fs::is_symlink(status))) return failedstatus;
  // remove_all removes links themselves and never descends through them.
  fs::remove_all(path, ec);
  if (!ec) return successstatus;
  out.print("Unable to remove " + command.args[0] + ": " + ec.message() + "\n");
  return failedstatus;
}

}  // namespace dosshell
