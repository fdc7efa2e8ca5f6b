#include "driver/runsequence.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "convert/converttozip.h"
#include "convert/unpackahead.h"
#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "driver/exitstatus.h"
#include "driver/runsettings.h"
#include "filebase/filebase.h"
#include "host/againrequest.h"
#include "host/console.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filefacts.h"
#include "host/fileops.h"
#include "host/folderlock.h"
#include "host/plainfile.h"
#include "host/process.h"
#include "host/scratchhome.h"
#include "host/sync.h"
#include "host/textstream.h"
#include "intake/candidate.h"
#include "intake/filesbbspass.h"
#include "intake/runfiles.h"
#include "intake/ticketpass.h"

namespace driver {

namespace {

// A line that ends the run before it does anything; the exit status tells when asked.
int nothingdone(const std::string& line) {
  host::print(host::linekind::nothingdone, line);
  std::fflush(stdout);
  return exitstatus(host::linekind::nothingdone);
}

// The line after "Open failure on filebase": the host path the open tried, why it failed, and
// the settings that made that path, for a new board's missing FILEBASE.DAT or a forgotten
// DOSROOT.
std::string openfailuredetail(const runsettings& settings, int error) {
  std::string dospath = settings.path + std::string(dosshell::datafile);
  std::error_code ec;
  std::filesystem::path tried = std::filesystem::absolute(host::mapdospath(dospath), ec);
  if (ec) tried = host::mapdospath(dospath);
  std::string why =
      error != 0 ? std::generic_category().message(error) : std::string("cannot be opened");
  const char* root = std::getenv("DOSROOT");
  std::string settingsinforce =
      root != nullptr && *root != '\0' ? "DOSROOT=" + std::string(root) : "DOSROOT unset, so /";
  // A drive letter takes its root from a setting of its own when that is set.
  if (settings.path.size() >= 2 && settings.path[1] == ':') {
    std::string drive = "DOSDRIVE_" + std::string(1, host::dosupper(settings.path[0]));
    if (const char* mapped = std::getenv(drive.c_str()); mapped != nullptr && *mapped != '\0') {
      settingsinforce += ", " + drive + "=" + mapped;
    }
  }
  settingsinforce += settings.path.empty() ? ", -f\\ (the intake folder)" : ", -f" + settings.path;
  return "Tried " + tried.string() + ": " + why + " (" + settingsinforce + ")";
}

// True when the intake folder's entry name is a folder itself, no link, and the upload folder
// lies in it: whoever writes the intake folder could otherwise stop every run with a link there
// that leads above the upload folder, while a run removes only the folder itself.
bool liesin(const std::string& uppath, std::string_view name) {
  host::result<host::filefacts> entry = host::entryfactsof(name);
  return entry && entry->directory && host::isinsidefolder(uppath, name);
}

// The upload folder has to be a folder, and another than the intake folder (the working
// directory): a copy with no target, onto the file itself, or into a plain file named like the
// folder would leave the file nowhere once it is erased. The line that says why nothing is done.
std::optional<std::string> uploadfolderproblem(const std::string& uppath) {
  if (uppath.empty()) return "Upload path empty: nothing done";
  host::result<host::filefacts> folder = host::factsof(uppath);
  if (!folder) return "Upload folder " + uppath + " not found: nothing done";
  if (!folder->directory) return "Upload folder " + uppath + " is not a folder: nothing done";
  host::result<host::filefacts> intake = host::factsof(".");
  if (intake && intake->samefile(*folder)) {
    return "Upload folder " + uppath + " is the intake folder: nothing done";
  }
  // The scratch folder, and everything in it, goes at every repack and at the end of the run.
  if (liesin(uppath, dosshell::scratchfolder)) {
    return "Upload folder " + uppath + " is in the scratch folder test: nothing done";
  }
  return std::nullopt;
}

// The intake folder's names (erased uploads, removed and set-aside tickets), then the markers in
// FILES.BBS, on the disk before the run ends: once for the run, as a marker only ever follows a
// file base that is on the disk already, and a lost one makes the next run look at its entry
// again. The folder first, so that a marker this sync writes never stands beside an upload that
// the cut brought back; one that the system's own write-back put on the disk earlier may, and
// that upload, catalogued already, only lingers in the intake folder. Every file's own steps
// were made durable as it was catalogued.
void makedurable(const host::textstream* list) {
  bool synced = host::syncfolder("") && (list == nullptr || host::syncdata(list->handle()));
  if (!synced)
    host::ownline(list == nullptr ? "The intake folder not synced to disk"
                                  : "FILES.BBS and the intake folder not synced to disk");
}

// One round in the held intake folder: the file base, the FILES.BBS pass, the ticket pass (its
// list of tickets read afresh), the syncs and the clean-up.
void oneround(const runsettings& settings) {
  host::result<filebase::catalogue> base =
      filebase::catalogue::open(settings.path, settings.uppath);
  if (!base) {
    host::print(host::linekind::message, "Open failure on filebase");
    nothingdone(openfailuredetail(settings, base.error()));
    return;
  }
  if (std::optional<std::string> problem = uploadfolderproblem(settings.uppath)) {
    nothingdone(*problem);
    return;
  }
  base->sweepmarks();

  // Under the built-in interpreter the scratch folders lie in a folder of the run's own, which
  // nobody else can reach: whoever writes the intake folder could put a link or a folder of
  // their own where test and test.ahead are made, or swap one in while an unpacker writes there.
  // Gone at the end of the round, with everything in it.
  std::optional<host::scratchhome> home;
  if (dosshell::runsbuiltin()) {
    home.emplace(dosshell::homeprefix,
                 std::vector<std::string>{std::string(dosshell::scratchfolder),
                                          std::string(dosshell::aheadfolder)});
    if (!home->made()) {
      host::ownline("The scratch folders could not be made (" +
                    host::errortext(home->made().error()) + "): nothing is repacked");
    }
  }

  // FILES.BBS stays open to the end of the round; a missing list skips its pass silently, and one
  // that is no plain file (a link, a second name of another file, a device) says so: it is
  // neither read nor marked, and nothing it leads to is opened. One that cannot be opened says
  // why.
  const std::string listname = settings.fbbspath + std::string(dosshell::listfile);
  host::result<host::textstream> list = host::textstream::open(listname, true);
  if (!list && (list.error() == ELOOP || list.error() == EMLINK || list.error() == EINVAL)) {
    intake::reportrefused(listname, list.error());
  } else if (!list && list.error() != ENOENT) {
    host::ownline(listname + " cannot be opened (" + host::errortext(list.error()) +
                  "): its entries wait for a later run");
  }
  const intake::runfiles own(*base, list ? &*list : nullptr);
  // Commands side by side only in the built-in interpreter; an outside one gets them one at a
  // time, as under DOS. Nor where the upload folder would go with the unpack ahead's folder.
  bool ahead = dosshell::runsbuiltin() && !liesin(settings.uppath, dosshell::aheadfolder);
  if (list) {
    intake::filesbbspass(*list, *base, {settings.fbbspath, settings.source, settings.newtag, ahead},
                         own);
  }
  intake::ticketpass(*base, own, ahead);
  makedurable(list ? &*list : nullptr);

  { filebase::catalogue closing = std::move(*base); }  // closes FILEBASE.DAT
  convert::removescratch();
  // Under an outside interpreter the scratch folder is the intake folder's own test: one of the
  // run's left behind is emptied and made again by the next repack, and removed by the next run.
  if (!home) {
    host::result<host::filefacts> left = host::entryfactsof(dosshell::scratchfolder);
    if (left && host::isownfolder(*left)) {
      host::ownline("The scratch folder " + std::string(dosshell::scratchfolder) +
                    " could not be removed: the next run removes it");
    }
  }
  // An outside interpreter's run, or one after a run stopped under the built-in one, may find
  // the unpacks ahead that the stopped run left; never where the upload folder lies in them.
  if (!liesin(settings.uppath, dosshell::aheadfolder)) convert::removeleftahead();
  if (list) list->close();
  if (home) {
    const std::string homename = home->name();
    if (host::status removed = home->remove(); !removed) {
      host::ownline("The scratch folder " + homename + " could not be removed (" +
                    host::errortext(removed.error()) + "): the next run removes it");
    }
    home.reset();
  }
}

}  // namespace

int runstowit(std::span<const std::string_view> args) {
  // The console is progress text only: a reader that goes away must not end the run halfway.
  host::ignorebrokenpipes();
  // A wrong option touches nothing, so its usage text comes whether or not another run works here.
  std::optional<runsettings> settings = readsettings(args);
  if (!settings) {
    host::print(host::linekind::message, usagetext);
    std::fflush(stdout);
    return exitstatus(host::linekind::nothingdone);
  }
  // One run at a time in an intake folder: two would share the scratch folder and the files.
  // Where the folder cannot be locked at all, the run goes on. A run that finds it held leaves
  // the holder a request to go through the folder again (see host/againrequest.h) and tries
  // once more, so the files it was started for are never left to some later, unrelated run.
  host::folderlock folder = host::folderlock::workingdirectory();
  if (folder.result() == host::folderlock::state::heldbyanother) {
    if (!host::leaveagainrequest(folder)) {
      return nothingdone("Another run is working in this folder: nothing done");
    }
    if (!folder.takeagain()) {
      // Its files will be taken: the run that works here goes round once more for them.
      host::print(host::linekind::note,
                  "Another run is working in this folder: asked it to look again");
      std::fflush(stdout);
      return exitstatus(host::worstline());
    }
  }

  // Round after round while requests come: each takes away the request it answers before its
  // passes, and the folder is let go before the look for a new one, so that a run refused in
  // between either sees the folder free on its second try or has its request seen here.
  for (;;) {
    bool stuck = false;
    if (folder.result() == host::folderlock::state::held &&
        host::takeagainrequest(folder) == host::againrequest::stuck) {
      host::ownline("Cannot remove the request " + std::string(host::againrequestname) +
                    ": remove it by hand");
      stuck = true;  // a request found later cannot be told from this one
    }
    oneround(*settings);
    std::fflush(stdout);
    if (folder.result() != host::folderlock::state::held || stuck) break;
    folder.letgo();
    if (!host::againrequested(folder) || !folder.takeagain()) break;
  }
  return exitstatus(host::worstline());
}

}  // namespace driver
