#pragma once
// The board's file base: FILEBASE.DAT and its index files, looked up and appended under
// byte-range locks while the board's other nodes use them.
//
// One catalogue is open for a whole run. For each file the passes take three steps, each
// handing the next what it needs:
//   notedfile noted = base.notefilefacts(name);       the file's date and length for its record
//   indexlookup lookup = base.findindexentry(name);   holds the name's index open
//   then base.appendfile(noted, std::move(lookup), ...) when the name is not found, or
//   base.erasefound(std::move(lookup)) when it is; dropping the lookup closes the index.
//
// appendfile copies the file to the upload folder, confirms the copy, writes the record and the
// index entry, and only then erases the intake copy: a file is never only in a folder that no
// record names, and whatever cannot be finished is undone so that a later run takes the file.
// Each step is on the disk before the next begins (the copy and its name before the record, the
// record before the entry, the entry before the erase), so a power cut at any moment leaves
// what a run killed there would: see durability.cpp.
//
// The same append in a group: stagefile takes a file as far as its copy, and commitstaged then
// takes every file staged through the same steps together, so that one sync of each file base
// file serves them all (appendgroup.cpp); each file's own order is the one above.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/appendresult.h"
#include "filebase/indexnames.h"
#include "filebase/records.h"
#include "filebase/uploadfolder.h"
#include "host/file.h"
#include "host/filecopy.h"
#include "host/filefacts.h"
#include "host/plainfile.h"
#include "host/result.h"

namespace filebase {

// Five description lines; each is cut to its width (45, 45, 45, 45, 44) when the record is made.
using descriplines = std::array<std::string, 5>;

// A bare file name in the working directory as notefilefacts saw it: its facts, from which its
// record takes its date and length and by which a later look tells whether it is still the same
// file, unchanged; or why none could be noted. The file is held open (host/plainfile.h), and
// everything the catalogue reads of it, and every command it gives that names it, goes through
// that open.
class notedfile {
 public:
  const std::string& name() const { return name_; }
  // The file as held; nullptr when it could not be noted.
  const host::heldfile& file() const { return file_; }
  // False when the file could not be noted: not there, not readable, too long for a record, or
  // still being written; why() says which, and appendfile passes the file over with that line.
  explicit operator bool() const { return facts_.has_value(); }
  const host::filefacts& facts() const { return *facts_; }
  appendresult why() const { return facts_.error(); }

 private:
  friend class catalogue;
  notedfile(std::string name, host::result<host::filefacts, appendresult> facts,
            host::heldfile file = nullptr)
      : name_(std::move(name)), facts_(std::move(facts)), file_(std::move(file)) {}

  std::string name_;
  host::result<host::filefacts, appendresult> facts_;
  host::heldfile file_;
};

// One lookup of a name in its index file ("FILEBASE." and the name's first character). It holds
// that index open until it goes, so that a new entry is written where the lookup stopped reading
// (or at the true end, should others have appended since).
class indexlookup {
 public:
  indexlookup(indexlookup&&) = default;
  indexlookup& operator=(indexlookup&&) = default;

  const std::string& name() const { return name_; }
  // True when an entry holds exactly this name.
  bool found() const { return found_; }
  // Lets the index go before this goes, when the caller gives the file up.
  void close() { index_.close(); }

 private:
  friend class catalogue;
  indexlookup() = default;

  std::string name_;       // the name looked up
  std::string indexname_;  // its index file's name, so that a missing one can be made
  host::file index_;       // open from the lookup until this goes; not open when missing
  bool writable_ = false;  // opened for writing, not only for reading
  bool made_ = false;      // made by this append: its name needs a sync too
  bool found_ = false;
  std::optional<std::int32_t> record_;  // the found entry's record number, when it was whole
  std::uint64_t end_ = 0;  // where the lookup (or a later look) stopped: the new entry's place
};

// The record is one that appendfile made of a file with this tag, uploader and first
// description line: what a pass can tell of the record its own entry or ticket would make.
bool madewith(const filerecord& record, std::string_view tag, std::string_view uploader,
              std::string_view firstline);

class catalogue {
 public:
  // Opens path + "FILEBASE.DAT" shared, for reading and writing, not created. path is the
  // normalised setting ("" or ending in a backslash); uppath has no trailing backslash.
  // Fails with the open's errno.
  static host::result<catalogue> open(std::string path, std::string uppath);

  // How long a refused lock is retried before the write is given up.
  void setlockpatience(std::chrono::milliseconds patience) { lockpatience_ = patience; }

  // Notes the date and length of a bare file name in the working directory, and which file it
  // is and when it last changed: of held, the file under name as the caller holds it (the passes
  // hold a plain file, host/plainfile.h), or else of name opened without following a link. An
  // open refused for another process's write lease is never waited out (the holder is still
  // writing the file): the file is then noted as changed.
  notedfile notefilefacts(std::string_view name, host::heldfile held = nullptr);

  // Looks the name up in its index file and holds that index open in what it returns.
  indexlookup findindexentry(std::string_view name);

  // After a lookup that found the name: when the noted file is the one stored under that name
  // (the same bytes, or the same members of a ZIP), the index that holds it and FILEBASE.DAT on
  // the disk, then "erase NAME >NUL" for the intake copy (the node that catalogued the name may
  // not have synced them yet). False, with a line that says why, when the file is another one or
  // cannot be shown to be the same, or the file base cannot be made durable: the file stays.
  bool erasefound(const notedfile& noted, indexlookup lookup);

  // Copies the noted file to the upload folder, writes its record and the entry in the lookup's
  // index, and erases the intake copy. The record takes the lookup's name; the file read, copied
  // and erased is the noted one, which is the same but for a file that a mailer stored under
  // another name than its ticket's ("DUP.ZIP.1"): its copy is stored under the record's name.
  appendresult appendfile(const notedfile& noted, indexlookup lookup, std::string_view tag,
                          std::string_view uploader, const descriplines& lines);

  // What became of a file staged, told once its group is committed (or at once, when it could
  // not be staged): what appendfile would have returned.
  using appended = std::function<void(appendresult)>;

  // appendfile in a group: the noted file is copied to the upload folder (the built-in copy
  // keeps it unnamed, its data on its way to the disk) and waits for commitstaged, which does
  // the rest and calls done. A file that cannot be staged is told of, and done called, at once.
  // No two files of one stem (staging()) may wait together.
  void stagefile(notedfile noted, indexlookup lookup, std::string_view tag,
                 std::string_view uploader, const descriplines& lines, appended done);
  // Makes the staged copies and their names durable, writes the records, syncs FILEBASE.DAT,
  // writes the entries, syncs each index written, erases the intake copies and calls each
  // file's done, in the order staged. A lock that another node holds is waited for only while
  // nothing else is held: files behind one refused are committed in a round of their own, once
  // those before it are done.
  void commitstaged();
  // The group should be committed now: it is full, or its first file has waited long enough.
  bool groupdue() const;
  // A staged file has a name of this stem (the name up to its first dot, in any case): the
  // intake file, its record's name, or a repack's source. Whoever looks at such a name commits
  // the group first.
  bool staging(std::string_view name) const;

  // The live record of a name the file base holds: the one its index entry names, or should that
  // be another's, the last live one of the name. Nothing when the index does not hold the name.
  std::optional<filerecord> recordof(std::string_view name);

  // FILEBASE.DAT as it is open, and the host folder of it and the index files: the run's own
  // files, which the passes never take as uploads.
  const host::file& datafile() const { return filehdl; }
  const std::string& folder() const { return hostfolder; }

  // Removes the marks of copies (host/filecopy.h) that stopped runs left in the upload folder
  // beside a file catalogued since, or beside nothing: a mark speaks only for an uncatalogued
  // copy. Once per run, before the passes.
  void sweepmarks();

 private:
  catalogue() = default;

  // The copy in the upload folder that a record may name, once it is on the disk.
  struct placedcopy {
    storedcopy stored;
    std::uint64_t length = 0;    // the stored copy's: the noted one, or a kept repacked leftover's
    bool copied = false;         // this call ran the copy
    bool owncopy = false;        // taken back when the file is left for a later run
    bool mayhaverecord = false;  // left by a run cut short, perhaps after its record was written
  };
  // The places of the record and its entry, both held locked.
  struct places {
    std::uint64_t record = 0;
    std::uint64_t entry = 0;
  };
  // Why the places could not be held: a failure, or the name found indexed meanwhile.
  struct notplaced {
    bool indexed = false;
    appendresult why = appendresult::notwritable;
  };
  // A file staged for the group's commit, and how far the commit took it.
  struct stagedfile {
    stagedfile(notedfile n, indexlookup l, filerecord r, host::copymark m, appended d)
        : noted(std::move(n)),
          lookup(std::move(l)),
          record(std::move(r)),
          mark(std::move(m)),
          done(std::move(d)) {}
    notedfile noted;
    indexlookup lookup;
    filerecord record;
    host::copymark mark;
    appended done;
    std::optional<host::pendingcopy> unnamed;  // the built-in copy, filled but not yet named
    leftover there = leftover::none;           // what the upload folder held before the copy
    std::uint64_t length = 0;                  // the stored copy's
    bool copied = false;                       // the copy command ran
    placedcopy placed;                         // once the copy and its name are on the disk
    std::optional<places> held;                // while its places are held
    std::size_t entryowner = 0;  // the member whose index handle its entry goes through
    bool recordwritten = false;
    std::optional<std::int32_t> number;  // its record's
    std::optional<appendresult> failed;  // why it could not go on
    bool finished = false;               // done has been told
  };

  // --- lookup (lookup.cpp)
  using scanned = indexscan;
  // Compares index entries from offset on with name, reading them all.
  scanned scanindex(const host::file& index, std::uint64_t offset, std::string_view name);
  // The live record of a found name; see recordof.
  std::optional<filerecord> liverecordof(const indexlookup& lookup);
  // A fresh read of the index of name, from its start: true when an entry holds name.
  bool indexholds(std::string_view name);

  // --- the copy (filebase.cpp)
  // Puts the staged file's copy in the upload folder, unless one that a run cut short left
  // there already serves; the built-in copy is left unnamed in the member. Its mark is held.
  // False, with why in the member, when it could not be.
  bool stagecopy(stagedfile& member);
  // Runs the copy command for the member: the built-in copy held back unnamed in it. True when
  // the copy is there.
  bool copyfile(stagedfile& member);
  // Gives the member's copy its name and its data to the disk (not yet the upload folder's
  // names), once more confirming that it is the intake file's; false, with why, when it cannot.
  // synced is the outcome of the sync of its unnamed copy's data, when that was made already.
  bool storecopy(stagedfile& member, const std::optional<host::status>& synced);
  // The end of a member's append: its mark removed or kept, done told.
  void finishstaged(stagedfile& member, appendresult result);
  // Takes back the copy this call made, once sure no other run has catalogued it: under the
  // index end's lock no other run can be about to; without it, one that did so shows there.
  void dropcopy(const std::string& name, bool holdingindexend);
  // Another node catalogued the name after the lookup: the intake copy goes if it is the same.
  appendresult alreadycatalogued(const notedfile& noted, indexlookup& lookup, std::uint64_t length);
  // The intake file is the one stored under its name: the same bytes, or the same members.
  bool isstored(const notedfile& noted, const indexlookup& lookup);
  // The lookup's index and FILEBASE.DAT on the disk, then the intake copy erased.
  bool syncanderase(const notedfile& noted, indexlookup lookup);
  // "erase NAME >NUL" for the intake copy; false, with a line that says why, when it is still
  // there afterwards.
  bool eraseintake(const notedfile& noted);
  // The console line for a file not catalogued; returns why.
  appendresult notcatalogued(appendresult why, std::string_view name);

  // --- the group's commit (appendgroup.cpp)
  // The copies of the members and their names on the disk.
  void storecopies(std::vector<stagedfile>& members);
  // Catalogues members from `from` on, under one sync of each file base file: those whose
  // places could be held without waiting (the first may wait). Returns where the next round
  // begins.
  std::size_t catalogueround(std::vector<stagedfile>& members, std::size_t from);
  // Holds the member's places; patient only for the first of a round. An entry in an index that
  // an earlier member of the round holds goes right after the earlier one's place, through its
  // handle.
  host::result<places, notplaced> placemember(std::vector<stagedfile>& members,
                                              const std::vector<std::size_t>& round,
                                              std::size_t at);
  // Writes the member's record (or finds the one a run cut short wrote); false with why.
  bool recordmember(stagedfile& member);
  // A member given up once its places are held: its record marked deleted, its copy taken back,
  // its places let go.
  void giveupheld(std::vector<stagedfile>& members, stagedfile& member, appendresult why);
  void releaseheld(std::vector<stagedfile>& members, stagedfile& member);
  // The index handle a member's entry goes through.
  host::file& entryhandle(std::vector<stagedfile>& members, const stagedfile& member);

  // --- durability (durability.cpp)
  // The stored copy's data and its name in the upload folder on the disk (only the name when its
  // data is on the disk already); false when either sync fails or the copy is no longer there.
  bool syncstored(const storedcopy& stored);
  // The stored copy's data on the disk, when it may not be yet; false when the sync fails or
  // the copy is no longer there.
  bool syncstoreddata(const storedcopy& stored);
  // FILEBASE.DAT on the disk, before an entry may name its record.
  host::status syncrecord();
  // The lookup's index and FILEBASE.DAT on the disk, before a file they hold may be erased.
  bool syncfound(indexlookup& lookup);
  // An index written on the disk, and the file base folder with it when the index was made for
  // an entry in it.
  bool syncindex(const host::file& index, bool made);

  // --- locked writes (filebasewrite.cpp)
  // Locks the places of the record at the true end of FILEBASE.DAT and of its entry at the true
  // end of the index, in that order, within the lock patience; the caller releases both once the
  // entry is written. Never waits for one while it holds the other.
  // follow as for lockrecordend.
  host::result<places, notplaced> lockplaces(indexlookup& lookup,
                                             std::chrono::milliseconds patience,
                                             bool follow = true);
  // Locks the record's place at the true end of FILEBASE.DAT from offset on (followed to a new
  // file when it was replaced), waiting until deadline, and gives it its storage.
  // A FILEBASE.DAT replaced since is followed only with follow; without, that counts as locked
  // (the handle holds places of records written already).
  host::result<std::uint64_t, appendresult> lockrecordend(
      std::uint64_t offset, std::chrono::steady_clock::time_point deadline, bool follow = true);
  // Writes the record at offset, whose place the caller holds locked; its number.
  host::result<std::int32_t, appendresult> writerecord(std::uint64_t offset,
                                                       const filerecord& record);
  // Writes the entry at offset of the lookup's index, whose place the caller holds locked.
  // Not cut off again when it fails: the caller holds the places beyond it that must go first.
  host::result<void, appendresult> writeentry(const host::file& index, std::uint64_t offset,
                                              const fileindexrecord& entry);
  // The last record, from the end of FILEBASE.DAT back, that wanted takes; its number.
  std::optional<std::int32_t> lastrecord(const std::function<bool(const filerecord&)>& wanted);
  // The record of a number, when FILEBASE.DAT holds it whole.
  std::optional<filerecord> readrecord(std::int32_t number);
  // Marks the record just written at offset deleted, for an entry that could not be written.
  void markdeleted(std::uint64_t offset, filerecord record);
  // The number of a record stored with size bytes at location, which a run cut short wrote
  // without its index entry.
  std::optional<std::int32_t> unindexedrecord(std::string_view name, std::string_view location,
                                              std::uint64_t size);
  // Locks the new entry's place at the true end of the lookup's index (making a missing index
  // and following a replaced one), unless an entry appended since the lookup holds the name,
  // and gives the place its storage; a refused lock is retried until waituntil, a moved end or a
  // replaced index followed until deadline.
  host::result<std::uint64_t, notplaced> lockindexend(
      indexlookup& lookup, std::chrono::steady_clock::time_point waituntil,
      std::chrono::steady_clock::time_point deadline);

  // The file location a record of name gives: the upload folder, a backslash, the name.
  std::string locationof(std::string_view name) const;

  host::file filehdl;                  // FILEBASE.DAT, open for the whole run
  std::string path;                    // "" or ending in a backslash
  std::string hostfolder;              // its host folder, looked up once
  std::optional<uploadfolder> upload;  // where the stored copies go
  std::uint64_t recordend = 0;         // where the next record is expected; checked under the lock
  std::vector<std::byte> scanbuffer;   // scanindex reads here
  indexnames knownnames;               // the index files' names as this run read them, for
                                       // lookups of an index just opened by its name
  std::chrono::milliseconds lockpatience_{std::chrono::seconds(10)};
  std::vector<stagedfile> group_;                     // staged, waiting for the commit
  std::chrono::steady_clock::time_point groupbegan_;  // when its first file was staged
};

}  // namespace filebase
