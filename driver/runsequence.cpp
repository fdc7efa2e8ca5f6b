#include "driver/runsequence.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "convert/converttozip.h"
#include "convert/unpackahead.h"
#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "driver/runsettings.h"
#include "filebase/filebase.h"
#include "host/console.h"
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

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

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

}  // namespace

int runstowit(std::span<const std::string_view> args) {
  // The console is progress text only: a reader that goes away must not end the run halfway.
  host::ignorebrokenpipes();
  // A wrong option touches nothing, so its usage text comes whether or not another run works here.
  std::optional<runsettings> settings = readsettings(args);
  if (!settings) {
    print(usagetext);
    return 0;
  }
  // One run at a time in an intake folder: two would share the scratch folder and the files.
  // Held to the end of the run. Where the folder cannot be locked at all, the run goes on.
  host::result<host::folderlock> folder = host::folderlock::workingdirectory();
  if (!folder && folder.error() == EWOULDBLOCK) {
    host::ownline("Another run is working in this folder: nothing done");
    std::fflush(stdout);
    return 0;
  }

  std::optional<filebase::catalogue> base =
      filebase::catalogue::open(settings->path, settings->uppath);
  if (!base) {
    print("\nOpen failure on filebase");
    return 0;
  }
  if (std::optional<std::string> problem = uploadfolderproblem(settings->uppath)) {
    host::ownline(*problem);
    std::fflush(stdout);
    return 0;
  }
  base->sweepmarks();

  // Under the built-in interpreter the scratch folders lie in a folder of the run's own, which
  // nobody else can reach: whoever writes the intake folder could put a link or a folder of
  // their own where test and test.ahead are made, or swap one in while an unpacker writes there.
  // Gone at the end of the run, with everything in it.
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

  // FILES.BBS stays open to the end of the run; a missing list skips its pass silently, and one
  // that is no plain file (a link, a second name of another file, a device) says so: it is
  // neither read nor marked, and nothing it leads to is opened.
  const std::string listname = settings->fbbspath + std::string(dosshell::listfile);
  host::result<host::textstream> list = host::textstream::open(listname, true);
  if (!list && (list.error() == ELOOP || list.error() == EMLINK || list.error() == EINVAL))
    intake::reportrefused(listname, list.error());
  const intake::runfiles own(*base, list ? &*list : nullptr);
  // Commands side by side only in the built-in interpreter; an outside one gets them one at a
  // time, as under DOS. Nor where the upload folder would go with the unpack ahead's folder.
  bool ahead = dosshell::runsbuiltin() && !liesin(settings->uppath, dosshell::aheadfolder);
  if (list) {
    intake::filesbbspass(*list, *base,
                         {settings->fbbspath, settings->source, settings->newtag, ahead}, own);
  }
  intake::ticketpass(*base, own, ahead);
  makedurable(list ? &*list : nullptr);

  base.reset();  // closes FILEBASE.DAT
  convert::removescratch();
  // An outside interpreter's run, or one after a run stopped under the built-in one, may find
  // the unpacks ahead that the stopped run left; never where the upload folder lies in them.
  if (!liesin(settings->uppath, dosshell::aheadfolder)) convert::removeleftahead();
  if (list) list->close();
  home.reset();
  std::fflush(stdout);
  return 0;
}

}  // namespace driver
