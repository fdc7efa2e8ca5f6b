// Committing a group of staged files: each file goes through the steps of durability.cpp in
// their order, but each sync there is made once for every file of the group that waits on it:
//   1. every copy's data (written out as it was staged), every copy named, then the upload
//      folder's names once;
//   2. in a round, each file's places held (its record's at the true end of FILEBASE.DAT, its
//      entry's at the true end of its index) and its record written, then FILEBASE.DAT synced
//      once, then the entries written, then each index written synced once (the file base folder
//      with an index made);
//   3. the places let go, the intake copies erased, and each file's done told.
// Locks: a round's places are held from each file's record until every entry of the round is on
// the disk, as one file's are from its record until its entry is. Only the first file of a
// round waits for a lock, while nothing is held; a later one refused, or one that would need a
// replaced FILEBASE.DAT followed, ends the round, and a round holds its places no longer than
// roundholding before it commits what it holds. Other nodes, which retry a refused lock, are so
// kept waiting about as long as for one file's two syncs.
// Entries of one index go to consecutive places, through the handle of the round's first file
// there: each under a lock of its own 26 bytes, which the round's other handles would be refused.
#include <algorithm>
#include <chrono>

#include "dosshell/runnames.h"
#include "filebase/filebase.h"
#include "filebase/trueend.h"
#include "host/dospath.h"
#include "host/fileops.h"
#include "host/sync.h"

namespace filebase {

namespace {

// A group is committed once it holds this many files, or once its first has waited this long:
// what waits for the commit (the erase, a marker, a ticket's deletion) is never long behind.
constexpr std::size_t groupfiles = 32;
constexpr auto groupwait = std::chrono::seconds(1);
// How long a round goes on taking places while it holds some.
constexpr auto roundholding = std::chrono::milliseconds(100);

fileindexrecord makeentry(const notedfile& noted, const filerecord& record, std::int32_t number) {
  fileindexrecord entry;
  entry.file.set(record.file.view());
  entry.id.set(record.id.view());
  entry.record = number;
  entry.binarydate = binarydate(noted.facts().stamp.date);
  return entry;
}

std::string stemof(std::string_view name) { return host::dosupper(name.substr(0, name.find('.'))); }

}  // namespace

bool catalogue::groupdue() const {
  return !group_.empty() && (group_.size() >= groupfiles ||
                             std::chrono::steady_clock::now() - groupbegan_ >= groupwait);
}

bool catalogue::staging(std::string_view name) const {
  const std::string stem = stemof(name);
  return std::any_of(group_.begin(), group_.end(), [&](const stagedfile& member) {
    return stemof(member.noted.name()) == stem || stemof(member.lookup.name()) == stem;
  });
}

void catalogue::commitstaged() {
  if (group_.empty()) return;
  std::vector<stagedfile> members = std::move(group_);
  group_.clear();
  storecopies(members);
  for (std::size_t from = 0; from < members.size();) from = catalogueround(members, from);
}

void catalogue::storecopies(std::vector<stagedfile>& members) {
  // The copies' data first, all at once.
  std::vector<const host::file*> unnamed;
  for (const stagedfile& member : members) {
    if (member.unnamed) unnamed.push_back(&member.unnamed->temporary());
  }
  std::vector<host::status> synced = host::syncdataall(unnamed);
  bool named = false;
  std::size_t next = 0;
  for (stagedfile& member : members) {
    std::optional<host::status> outcome;
    if (member.unnamed) outcome = synced[next++];
    named = storecopy(member, outcome) || named;
  }
  // One sync of the folder for the names of all.
  if (named && !upload->syncnames()) {
    for (stagedfile& member : members) {
      if (member.failed) continue;
      if (member.copied) dropcopy(member.lookup.name(), false);
      member.failed = appendresult::copynotsynced;
    }
  }
  for (stagedfile& member : members) {
    if (member.failed) finishstaged(member, notcatalogued(*member.failed, member.lookup.name()));
  }
}

host::file& catalogue::entryhandle(std::vector<stagedfile>& members, const stagedfile& member) {
  return members[member.entryowner].lookup.index_;
}

void catalogue::releaseheld(std::vector<stagedfile>& members, stagedfile& member) {
  if (!member.held) return;
  host::unlockregion(filehdl, member.held->record, filerecordsize);
  host::unlockregion(entryhandle(members, member), member.held->entry, fileindexrecordsize);
  member.held.reset();
}

void catalogue::giveupheld(std::vector<stagedfile>& members, stagedfile& member, appendresult why) {
  // A record that is out cannot be taken back from a file base that others append to; it is
  // marked deleted, so that it names no file of the upload folder.
  if (member.recordwritten && member.held) markdeleted(member.held->record, member.record);
  if (member.placed.owncopy) dropcopy(member.lookup.name(), member.held.has_value());
  releaseheld(members, member);
  finishstaged(member, notcatalogued(why, member.lookup.name()));
}

host::result<catalogue::places, catalogue::notplaced> catalogue::placemember(
    std::vector<stagedfile>& members, const std::vector<std::size_t>& round, std::size_t at) {
  stagedfile& member = members[at];
  indexlookup& lookup = member.lookup;
  member.entryowner = at;
  auto refused = [] { return host::failure{notplaced{false, appendresult::locked}}; };
  if (round.empty()) return lockplaces(lookup, lockpatience_);

  // An earlier file of the round whose index is this one's holds that index's end.
  std::optional<std::size_t> owner;
  std::uint64_t firstplace = 0, lastplace = 0;
  host::result<host::filefacts> mine =
      lookup.index_.isopen() ? host::factsof(lookup.index_) : host::failure{EBADF};
  for (std::size_t other : round) {
    const stagedfile& earlier = members[other];
    const indexlookup& theirs = members[earlier.entryowner].lookup;
    bool same = false;
    if (mine) {
      host::result<host::filefacts> facts = host::factsof(theirs.index_);
      same = facts && facts->identity == mine->identity;
    } else {
      same = !lookup.indexname_.empty() && theirs.indexname_ == lookup.indexname_;
    }
    if (!same) continue;
    if (!owner) firstplace = earlier.held->entry;
    owner = earlier.entryowner;
    lastplace = std::max(lastplace, earlier.held->entry);
  }
  if (!owner) {
    return lockplaces(lookup, std::chrono::milliseconds(0), false);
  }

  // Never through a FILEBASE.DAT other than the one that holds the round's records.
  auto now = std::chrono::steady_clock::now();
  host::result<std::uint64_t, appendresult> record = lockrecordend(recordend, now, false);
  if (!record) return host::failure{notplaced{false, record.error()}};
  host::file& index = members[*owner].lookup.index_;
  // Entries other nodes appended after this file's lookup, up to the round's first place there,
  // are compared too; one that holds the name is seen in a round of this file's own.
  scanned scan = scanindex(index, lookup.index_.isopen() ? lookup.end_ : 0, lookup.name_);
  std::uint64_t place = lastplace + fileindexrecordsize;
  host::result<host::filefacts> facts = host::factsof(index);
  if (scan.found || scan.end != firstplace || !facts ||
      !host::lockregion(index, place, fileindexrecordsize)) {
    host::unlockregion(filehdl, *record, filerecordsize);
    return refused();
  }
  if (!reservebeforewrite(index, place, fileindexrecordsize, *facts)) {
    host::unlockregion(index, place, fileindexrecordsize);
    host::unlockregion(filehdl, *record, filerecordsize);
    return host::failure{notplaced{false, appendresult::diskfull}};
  }
  member.entryowner = *owner;
  return places{*record, place};
}

bool catalogue::recordmember(stagedfile& member) {
  const notedfile& noted = member.noted;
  const placedcopy& placed = member.placed;
  const std::string& name = member.lookup.name();
  // Runs catalogue a stored file only under this lock and after seeing it here, and remove
  // their own copy under it or after reading the index once more: so it is looked at again now,
  // and must still be the copy just synced.
  std::optional<storedcopy> still = upload->stored(name, noted.facts(), placed.length);
  if (!still || !still->file.facts.samefile(placed.stored.file.facts)) {
    member.failed = appendresult::notcopied;
    return false;
  }
  // A whole copy left by a run cut short may already have its record, written just before the
  // run ended and its entry never was: that record is indexed instead of a second one.
  if (placed.mayhaverecord)
    member.number = unindexedrecord(name, member.record.filelocation.view(), placed.length);
  // The kept leftover's record is gone meanwhile; a later run copies afresh.
  if (!member.number && placed.length != noted.facts().length) {
    member.failed = appendresult::notcopied;
    return false;
  }
  if (member.number) return true;
  host::result<std::int32_t, appendresult> written =
      writerecord(member.held->record, member.record);
  if (!written) {
    member.failed = written.error();
    return false;
  }
  member.number = *written;
  member.recordwritten = true;
  return true;
}

std::size_t catalogue::catalogueround(std::vector<stagedfile>& members, std::size_t from) {
  std::vector<std::size_t> round;  // the members whose places are held, in order
  const auto began = std::chrono::steady_clock::now();
  std::size_t at = from;
  for (; at < members.size(); ++at) {
    stagedfile& member = members[at];
    if (member.finished) continue;
    if (!round.empty() && std::chrono::steady_clock::now() - began >= roundholding) break;
    const std::string& name = member.lookup.name();
    host::result<places, notplaced> held = placemember(members, round, at);
    if (!held) {
      // Another node catalogued the name after the lookup: the intake copy goes if it is the same.
      if (held.error().indexed) {
        finishstaged(member, alreadycatalogued(member.noted, member.lookup, member.placed.length));
        continue;
      }
      // Refused while others are held: those are committed first, and this one waits for its
      // lock in a round of its own.
      if (!round.empty() && held.error().why == appendresult::locked) break;
      if (member.placed.owncopy) dropcopy(name, false);
      finishstaged(member, notcatalogued(held.error().why, name));
      continue;
    }
    member.held = *held;
    if (recordmember(member)) {
      round.push_back(at);
    } else if (member.recordwritten || member.failed != appendresult::notcopied) {
      giveupheld(members, member, *member.failed);
    } else {
      releaseheld(members, member);
      finishstaged(member, notcatalogued(*member.failed, name));
    }
  }
  if (round.empty()) return at;

  // The records on the disk before an entry names one.
  if (!syncrecord()) {
    for (auto i = round.rbegin(); i != round.rend(); ++i)
      giveupheld(members, members[*i], appendresult::basenotsynced);
    return at;
  }
  for (std::size_t i : round) {
    stagedfile& member = members[i];
    if (member.finished) continue;
    host::file& index = entryhandle(members, member);
    host::result<void, appendresult> written = writeentry(
        index, member.held->entry, makeentry(member.noted, member.record, *member.number));
    if (written) continue;
    // A torn entry would be read as a name: it is cut off, with the places after it in that
    // index, whose files are given up first.
    for (auto later = round.rbegin(); *later != i; ++later) {
      stagedfile& behind = members[*later];
      if (!behind.finished && behind.entryowner == member.entryowner)
        giveupheld(members, behind, written.error());
    }
    cutfailedwrite(index, member.held->entry, fileindexrecordsize);
    giveupheld(members, member, written.error());
  }
  // Each index written on the disk before the erases; an entry that may never reach it is not
  // left for the board to find meanwhile.
  for (std::size_t i : round) {
    stagedfile& owner = members[i];
    if (owner.finished || owner.entryowner != i) continue;
    if (syncindex(owner.lookup.index_, owner.lookup.made_)) continue;
    for (auto later = round.rbegin(); later != round.rend(); ++later) {
      stagedfile& member = members[*later];
      if (member.finished || member.entryowner != i) continue;
      cutfailedwrite(owner.lookup.index_, member.held->entry, fileindexrecordsize);
      giveupheld(members, member, appendresult::basenotsynced);
    }
  }
  for (std::size_t i : round) releaseheld(members, members[i]);
  for (std::size_t i : round) members[i].lookup.index_.close();

  // Only now, with the records and entries in place, do the intake copies go.
  for (std::size_t i : round) {
    stagedfile& member = members[i];
    if (member.finished) continue;
    finishstaged(member,
                 eraseintake(member.noted) ? appendresult::catalogued : appendresult::noterased);
  }
  return at;
}

}  // namespace filebase
