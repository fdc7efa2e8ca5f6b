// Noting, placing and cataloguing one file at a time, sharing the file base with the board's
// other nodes.
#include "filebase/filebase.h"

#include <cerrno>
#include <limits>
#include <optional>

#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "filebase/samecontent.h"
#include "filebase/trueend.h"
#include "host/console.h"
#include "host/dospath.h"
#include "host/heldfiles.h"
#include "host/hostfile.h"
#include "host/plainfile.h"

namespace filebase {

namespace {

// Whole entries per lookup read: about 64 KB.
constexpr std::size_t scanentries = 65536 / fileindexrecordsize;

filerecord makerecord(std::string_view name, const notedfile& noted, std::string_view tag,
                      std::string_view uploader, std::string_view location,
                      const descriplines& lines) {
  filerecord record;
  record.file.set(name);
  record.filesize = static_cast<std::uint32_t>(noted.facts().length);
  record.uploadedby.set(uploader);
  record.timesdled = 0;
  record.filelocation.set(location);
  record.lastdl.set("00/00/00");
  record.dateoful.set(dosdatetext(noted.facts().stamp.date));
  record.freefile = 0;
  record.id.set(tag);
  record.descrip = makedescrip(lines);
  record.deleteflag = 0;
  return record;
}

}  // namespace

bool madewith(const filerecord& record, std::string_view tag, std::string_view uploader,
              std::string_view firstline) {
  filerecord made;
  made.id.set(tag);
  made.uploadedby.set(uploader);
  return record.id.view() == made.id.view() && record.uploadedby.view() == made.uploadedby.view() &&
         descripline(record.descrip, 0) == descripline(makedescrip({std::string(firstline)}), 0);
}

host::result<catalogue> catalogue::open(std::string path, std::string uppath) {
  auto f = host::opensharedrw(path + std::string(dosshell::datafile));
  if (!f) return host::failure{f.error()};
  catalogue c;
  auto length = host::filelength(*f);
  if (!length) return host::failure{length.error()};
  c.recordend = recordplace(*length);
  c.filehdl = std::move(*f);
  c.hostfolder = host::mapdospath(path);
  c.path = std::move(path);
  c.upload.emplace(std::move(uppath));
  c.scanbuffer.resize(scanentries * fileindexrecordsize);
  return c;
}

notedfile catalogue::notefilefacts(std::string_view name, host::heldfile held) {
  std::string named(name);
  if (name.empty()) return notedfile(named, host::failure{appendresult::nofacts});
  if (!held) {
    // Never through a link; a file of more names is told by its copy (samefile) or its lookup.
    host::result<host::heldfile> opened = host::holdregular(name);
    if (!opened) {
      appendresult why = appendresult::nofacts;
      if (opened.error() == ENOENT) why = appendresult::notthere;
      // Refused for another process's write lease: its holder is still writing the file.
      if (opened.error() == EWOULDBLOCK || opened.error() == EAGAIN) why = appendresult::changed;
      return notedfile(named, host::failure{why});
    }
    held = std::move(*opened);
  }
  // As the file is now: a stamp since it was opened changed it.
  host::result<host::filefacts> facts = host::factsof(held->handle);
  if (!facts) return notedfile(named, host::failure{appendresult::nofacts});
  // filesize holds 32 bits; a longer file cannot be described truthfully.
  if (facts->length > std::numeric_limits<std::uint32_t>::max()) {
    return notedfile(named, host::failure{appendresult::toolarge});
  }
  return notedfile(named, *facts, std::move(held));
}

bool catalogue::erasefound(const notedfile& noted, indexlookup lookup) {
  if (!noted) {
    notcatalogued(noted.why(), lookup.name());
    return false;
  }
  // A new file that arrived under a catalogued name is another upload, not a second copy of the
  // stored one: erased, it would be lost.
  if (!isstored(noted, lookup)) {
    host::ownline(noted.name() + " is not the file of that name in the file base: left as it is");
    return false;
  }
  return syncanderase(noted, std::move(lookup));
}

bool catalogue::isstored(const notedfile& noted, const indexlookup& lookup) {
  std::optional<filerecord> record = liverecordof(lookup);
  if (!record) return false;
  std::string storedpath = host::mapdospath(record->filelocation.view());
  auto stored = host::openhostreadonly(storedpath);
  if (!stored || !noted.file()) return false;
  const host::file& intake = noted.file()->handle;
  host::result<host::filefacts> storedfacts = host::factsof(*stored);
  host::result<host::filefacts> intakefacts = host::factsof(intake);
  if (!storedfacts || !intakefacts || !storedfacts->regular) return false;
  // The intake file itself, stored in its own folder, is no second copy to erase.
  if (storedfacts->samefile(*intakefacts)) return false;
  if (storedfacts->length == intakefacts->length &&
      samebytes(*stored, intake, intakefacts->length)) {
    return true;
  }
  return samemembers(*stored, intake);
}

bool catalogue::syncanderase(const notedfile& noted, indexlookup lookup) {
  if (!syncfound(lookup)) {
    notcatalogued(appendresult::basenotsynced, lookup.name());
    return false;
  }
  lookup.index_.close();
  return eraseintake(noted);
}

bool catalogue::eraseintake(const notedfile& noted) {
  host::outputtail said;
  {
    // The erase takes the file as held, and nothing that took its name since.
    std::optional<host::holding> held;
    if (noted.file()) held.emplace(noted.name(), noted.file());
    dosshell::runcommand(dosshell::erasecommand(noted.name()), &said);
  }
  // Whatever the interpreter says of it, the file is looked at: an outside one need not tell.
  host::result<host::filefacts> now = host::entryfactsof(noted.name());
  if (!now || !now->samefile(noted.facts())) return true;
  std::string words = dosshell::failurenote(said.text());
  host::ownline(noted.name() + " is catalogued but could not be erased (" +
                (words.empty() ? std::string("the erase failed") : words) +
                "): the next run erases it");
  return false;
}

appendresult catalogue::notcatalogued(appendresult why, std::string_view name) {
  if (why != appendresult::catalogued) {
    host::ownline(notcataloguedline(why, name, upload->dospath()));
  }
  return why;
}

void catalogue::sweepmarks() {
  upload->sweepmarks([this](std::string_view name) { return indexholds(name); });
}

std::string catalogue::locationof(std::string_view name) const {
  return upload->dospath() + "\\" + std::string(name);
}

appendresult catalogue::appendfile(const notedfile& noted, indexlookup lookup, std::string_view tag,
                                   std::string_view uploader, const descriplines& lines) {
  // One file alone is a group of one; any staged before it are committed with it.
  appendresult result = appendresult::notcopied;
  stagefile(noted, std::move(lookup), tag, uploader, lines,
            [&result](appendresult done) { result = done; });
  commitstaged();
  return result;
}

void catalogue::stagefile(notedfile noted, indexlookup lookup, std::string_view tag,
                          std::string_view uploader, const descriplines& lines, appended done) {
  const std::string name = lookup.name();
  // What kept the file from being noted is told of the file itself.
  if (!noted) {
    done(notcatalogued(noted.why(), noted.name()));
    return;
  }
  // An index this run can only read would refuse the entry: nothing is copied for it.
  if (lookup.index_.isopen() && !lookup.writable_) {
    done(notcatalogued(appendresult::notwritable, name));
    return;
  }
  filerecord record = makerecord(name, noted, tag, uploader, locationof(name), lines);
  // The mark beside the copy, from before it is made until the file is catalogued, tells the
  // next run that what the folder holds under the name is this run's copy, should this one be
  // stopped meanwhile (uploadfolder.h). Another run that holds it is placing its own copy now.
  host::result<host::copymark> mark = upload->markcopy(name);
  if (!mark) {
    done(notcatalogued(mark.error() == EEXIST ? appendresult::nametaken : appendresult::notcopied,
                       name));
    return;
  }
  stagedfile member(std::move(noted), std::move(lookup), std::move(record), std::move(*mark),
                    std::move(done));
  if (!stagecopy(member)) {
    finishstaged(member, notcatalogued(*member.failed, name));
    return;
  }
  if (group_.empty()) groupbegan_ = std::chrono::steady_clock::now();
  group_.push_back(std::move(member));
}

void catalogue::finishstaged(stagedfile& member, appendresult done) {
  const std::string& name = member.lookup.name();
  // Left for later with a copy of its own (or one that a stopped run left) in the folder, the
  // mark stays for the next run; otherwise it goes. One that a run stopped after cataloguing the
  // file left is swept by the next run (sweepmarks).
  if (done != appendresult::catalogued && done != appendresult::noterased &&
      (member.copied || member.mark.wasleft()) && upload->holds(name) && !indexholds(name)) {
    member.mark.keep();
  } else if (host::status removed = member.mark.remove(); !removed) {
    host::ownline("The mark beside " + name + " in " + upload->dospath() +
                  " could not be removed (" + host::errortext(removed.error()) +
                  "): the next run removes it");
  }
  member.finished = true;
  if (member.done) member.done(done);
}

bool catalogue::stagecopy(stagedfile& member) {
  const std::string& name = member.lookup.name();
  const notedfile& noted = member.noted;
  const std::string& source = noted.name();
  const host::filefacts& facts = noted.facts();
  const host::plainfile& intake = *noted.file();
  auto fails = [&](appendresult why) {
    member.failed = why;
    return false;
  };
  // The copy goes only where it replaces nothing but a copy of this file that a run cut short
  // left behind; the built-in copy would match another spelling of the name and overwrite it.
  leftoverfound there = upload->leftoverof(
      name, intake, facts, [this](std::string_view other) { return indexholds(other); },
      member.mark.wasleft(),
      [&](std::uint64_t length) {
        return unindexedrecord(name, locationof(name), length).has_value();
      });
  member.there = there.is;
  member.length = facts.length;
  switch (there.is) {
    case leftover::taken: return fails(appendresult::nametaken);
    case leftover::intake: return fails(appendresult::samefile);
    case leftover::complete: break;
    case leftover::repacked:
      // A record written for it before a run ended without its entry describes it: it stays.
      if (unindexedrecord(name, locationof(name), there.length)) {
        member.length = there.length;
        break;
      }
      // Nothing but the mark of a stopped run's copy shows it to be this file's.
      if (!member.mark.wasleft()) return fails(appendresult::nametaken);
      [[fallthrough]];
    case leftover::none:
    case leftover::redated:
    case leftover::unfinished: {
      // The copy takes the file as held, and nothing that took its name since; a file read under
      // another name than its record's is copied to the record's name. The built-in copy is
      // held back unnamed, for the group's commit to wait for its data once for all.
      host::holding held(source, noted.file());
      member.copied = true;
      // A copy that fails while others wait for their commit may need the room their intake
      // copies hold (an intake and upload folder on one disk): it is tried once more after them.
      bool there = copyfile(member);
      if (!there && !group_.empty()) {
        commitstaged();
        there = copyfile(member);
      }
      // A copy that is not there is told of now, not once the group is committed.
      if (!there) return fails(appendresult::notcopied);
      break;
    }
  }
  // A file that changed since its facts were noted is still being written: a later run takes
  // it.
  if (!host::unchangedsince(source, intake, facts)) {
    // A copy held back unnamed goes with its temporary; what the folder holds under the name
    // is then none of this run's.
    if (member.unnamed) {
      member.unnamed.reset();
    } else if (member.copied) {
      dropcopy(name, false);
    }
    return fails(appendresult::changed);
  }
  return true;
}

bool catalogue::copyfile(stagedfile& member) {
  const std::string& name = member.lookup.name();
  const std::string& source = member.noted.name();
  host::copystage stage;
  dosshell::runcommand(
      dosshell::copycommand(source, source == name ? upload->dospath() : locationof(name)));
  if (std::optional<host::pendingcopy> parked = stage.take()) {
    member.unnamed.emplace(std::move(*parked));
    return true;
  }
  // An outside interpreter's copy is named already, and a copy the built-in one could not
  // replace may serve (a whole one a stopped run left, of the same bytes).
  return upload->stored(name, member.noted.facts(), member.length).has_value();
}

bool catalogue::storecopy(stagedfile& member, const std::optional<host::status>& synced) {
  const std::string& name = member.lookup.name();
  const notedfile& noted = member.noted;
  const host::filefacts& facts = noted.facts();
  const host::plainfile& intake = *noted.file();
  auto fails = [&](appendresult why) {
    member.failed = why;
    return false;
  };
  if (member.unnamed) {
    // Its data on the disk, then its name; the mapping of DOS names learns of both changes.
    host::folderchange change(upload->hostpath());
    std::string temporary = member.unnamed->temporaryname();
    host::status named = synced ? member.unnamed->name(*synced) : member.unnamed->name();
    member.unnamed.reset();
    change.removed(temporary);  // renamed, or removed when it could not be
    if (!named) return fails(appendresult::notcopied);
    change.added(name);
  }
  // Staged a while ago: a file that changed since is still being written, and waits.
  if (!host::unchangedsince(noted.name(), intake, facts)) {
    if (member.copied) dropcopy(name, false);
    return fails(appendresult::changed);
  }
  // A copy that is not there whole is left to a later run.
  std::optional<storedcopy> stored = upload->stored(name, facts, member.length);
  if (!stored) return fails(appendresult::notcopied);
  // An outside interpreter's copy read the file by its name, which may have been given to
  // another file meanwhile: the copy must hold the bytes of the file held.
  if (member.copied && !dosshell::runsbuiltin() &&
      !upload->intakebeginswith(intake.handle, stored->file.name(), facts.length)) {
    dropcopy(name, false);
    return fails(appendresult::notcopied);
  }
  // Its data on the disk before anything names it; its name with the group's (durability.cpp).
  if (!syncstoreddata(*stored)) {
    if (member.copied) dropcopy(name, false);
    return fails(appendresult::copynotsynced);
  }
  placedcopy& placed = member.placed;
  placed.stored = std::move(*stored);
  placed.length = member.length;
  placed.copied = member.copied;
  // A copy that replaced a whole one of a run cut short stays when the file is left for later,
  // whole and synced: that run's record may name it, and the next run indexes it under that
  // record. Taken away, the record would be left naming nothing and the next copy get another.
  placed.owncopy = member.copied && member.there != leftover::redated;
  // Only a whole copy can have a record already, as a record is written only once its copy is
  // on the disk.
  placed.mayhaverecord =
      member.there == leftover::complete || member.there == leftover::redated || !member.copied;
  return true;
}

void catalogue::dropcopy(const std::string& name, bool holdingindexend) {
  // A run catalogues a file of the upload folder only while it holds the end of the name's
  // index locked, after finding it there. Under that lock no other run can be about to catalogue
  // this copy; without it, one that did so meanwhile shows in the index, and the copy stays.
  if (!holdingindexend && indexholds(name)) return;
  upload->drop(name);
}

appendresult catalogue::alreadycatalogued(const notedfile& noted, indexlookup& lookup,
                                          std::uint64_t length) {
  // The stored file may be this run's own copy or another node's; either way the intake copy
  // may go only when the stored bytes are its own, and once they, their record and their entry
  // are on the disk: another node may not have synced them yet.
  const std::string& name = lookup.name();
  std::optional<storedcopy> stored = upload->stored(name, noted.facts(), length);
  if (!stored ||
      !upload->intakebeginswith(noted.file()->handle, stored->file.name(), noted.facts().length)) {
    return notcatalogued(appendresult::nametaken, name);
  }
  if (!syncstored(*stored)) return notcatalogued(appendresult::basenotsynced, name);
  if (!syncfound(lookup)) return notcatalogued(appendresult::basenotsynced, name);
  lookup.index_.close();
  return eraseintake(noted) ? appendresult::catalogued : appendresult::noterased;
}

}  // namespace filebase
