#pragma once
// The board's file base: FILEBASE.DAT and its index files, looked up and appended under
// byte-range locks while the board's other nodes use them.
//
// One catalogue is open for a whole run. For each file the passes call, in this order:
//   notefilefacts(name); findindexentry(name); then appendfile(...) when not found, or
//   closeindex() when found or when the caller gives the file up.
//
// appendfile copies the file to the upload folder, confirms the copy, writes the record and the
// index entry, and only then erases the intake copy: a file is never only in a folder that no
// record names, and whatever cannot be finished is undone so that a later run takes the file.
// Each step is on the disk before the next begins (the copy and its name before the record, the
// record before the entry, the entry before the erase), so a power cut at any moment leaves
// what a run killed there would: see durability.cpp.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/records.h"
#include "host/file.h"
#include "host/filefacts.h"

namespace filebase {

// Five description lines; each is cut to its width (45, 45, 45, 45, 44) when the record is made.
using descriplines = std::array<std::string, 5>;

// What became of a file handed to appendfile. Every outcome but catalogued leaves the file in
// the intake folder and the file base as it was, takes back a copy that this call made once it
// had arrived whole, and prints one console line that names the file and the reason.
enum class appendresult {
  catalogued,     // copied, record and index entry written, the intake copy erased (or another
                  // node had catalogued these very bytes under the name meanwhile)
  nofacts,        // notefilefacts could not open the file: nothing done
  notthere,       // notefilefacts found no file of the name in the intake folder: nothing done
  toolarge,       // longer than a record's 32-bit length holds (4 GiB or more): nothing done
  notcopied,      // the copy did not reach the upload folder whole: nothing written
  samefile,       // the upload folder holds the intake file itself (a link, or the same
                  // folder): a copy would be the file, and its erase would leave it nowhere
  nametaken,      // the upload folder holds another file of that name, in some spelling, or one
                  // that another node catalogued meanwhile: nothing copied or written
  changed,        // the file changed after notefilefacts, or another process held a write
                  // lease on it then: it is still being written
  locked,         // a file base region stayed locked ("File base locked: NAME not catalogued")
  notwritable,    // the file base refused the write: read-only, or gone
  diskfull,       // no room for the record or the entry
  copynotsynced,  // the copy could not be made durable (a failed write, a file system that
                  // refuses to sync): taken back
  basenotsynced,  // the record or the entry could not be made durable: taken back
};

class catalogue {
 public:
  // Opens path + "FILEBASE.DAT" shared, for reading and writing, not created. path is the
  // normalised setting ("" or ending in a backslash); uppath has no trailing backslash.
  static std::optional<catalogue> open(std::string path, std::string uppath);

  // How long a refused lock is retried before the write is given up.
  void setlockpatience(std::chrono::milliseconds patience) { lockpatience_ = patience; }

  // Notes the date and length of a bare file name in the working directory, and which file it
  // is and when it last changed, to tell later whether it is still the same. False when the
  // file is not there, cannot be opened or is too long for a record; appendfile then passes
  // the file over and says which. An open refused for another process's write lease is never
  // waited out (the holder is still writing the file): appendfile then leaves the file as still
  // being written.
  bool notefilefacts(std::string_view name);

  // Looks the name up in its index file ("FILEBASE." and the name's first character) and keeps
  // that index open. True when an entry holds exactly this name.
  bool findindexentry(std::string_view name);
  void closeindex();
  // After a lookup that found the name: the index that holds it and FILEBASE.DAT on the disk, so
  // that the caller may erase its own copy of the file (the node that catalogued it may not have
  // synced them yet). Closes the index; false, with the line "File base not synced to disk",
  // when they cannot be made durable: the caller keeps its copy.
  bool syncfound(std::string_view name);

  // Copies the file to the upload folder, writes its record and index entry, and erases it.
  // Closes the index in every case.
  appendresult appendfile(std::string_view name, std::string_view tag, std::string_view uploader,
                          const descriplines& lines);

  // FILEBASE.DAT as it is open, and the host folder of it and the index files: the run's own
  // files, which the passes never take as uploads.
  const host::file& datafile() const { return filehdl; }
  const std::string& folder() const { return hostfolder; }

 private:
  catalogue() = default;

  // --- lookup (filebase.cpp)
  // Compares index entries from offset on with name; true when one holds it. Otherwise end is
  // where a new entry goes: the next multiple of 26 at or after the last byte read.
  bool scanindex(const host::file& index, std::uint64_t offset, std::string_view name,
                 std::uint64_t& end);
  // A fresh read of the index of name, from its start: true when an entry holds name.
  bool indexholds(std::string_view name);
  // Prints the console line for a file not catalogued, closes the index, returns why.
  appendresult notcatalogued(appendresult why, std::string_view name);

  // --- the upload folder (uploadfolder.cpp)
  // What the upload folder holds under the name before the copy.
  enum class leftover {
    none,        // nothing: the copy makes it
    complete,    // a whole uncatalogued copy of this file, left by a run cut short: it is the copy
    redated,     // this file's whole bytes under another date (an outside copy sets it last, or
                 // the intake file was stamped or repacked again since): copied over
    unfinished,  // the beginning of this file, left by a copy cut short: copied over
    repacked,    // another pack of exactly this ZIP's members: the next run repacks a source
                 // afresh, and an outside packer need not give the same bytes twice. Kept when
                 // a record names it already, copied over otherwise
    taken,       // another file: its name is taken
    intake,      // the intake file itself: the upload folder is the intake folder
  };
  leftover uploadleftover(std::string_view name);
  // The upload folder's file under the name when it can be the copy: an ordinary file of
  // storedlength, and not the intake file itself.
  std::optional<host::namedfile> storedcopy(std::string_view name);
  // The intake ZIP and uploadname in the upload folder hold the same members: names, sizes and
  // CRC-32s.
  bool samemembers(std::string_view name, std::string_view uploadname);
  // The intake file is still the file notefilefacts saw, unchanged.
  bool intakeunchanged(std::string_view name);
  // The first length bytes of the intake file equal the whole of uploadname in the upload folder.
  bool intakebeginswith(std::string_view name, std::string_view uploadname, std::uint64_t length);
  // Removes the copy this call made, once sure no other run has catalogued it (see there).
  void dropcopy(std::string_view name, bool holdingindexend);
  // Another node catalogued the name after the lookup: erase the intake copy if it is the same.
  appendresult alreadycatalogued(std::string_view name);

  // --- durability (durability.cpp)
  // The stored copy's data and its name in the upload folder on the disk, both at once (only
  // the name when its data is known to be there); false when either sync fails or the name no
  // longer gives the file stored.
  bool syncstored(const host::namedfile& stored, bool datasynced = false);
  // FILEBASE.DAT on the disk, before an entry may name its record.
  host::status syncrecord();
  // The index on the disk, and the file base folder with it when this file's append made the
  // index. On failure the entry at offset is cut off again and false returned.
  bool syncentry(std::uint64_t offset);

  // --- locked writes (filebasewrite.cpp)
  // Locks the places of the record at the true end of FILEBASE.DAT and of its entry at the true
  // end of the index, in that order, within the lock patience; the caller releases both once the
  // entry is written. Never waits for one while it holds the other. alreadythere (nothing held)
  // when an entry appended since the lookup holds name; on failed, why says what went wrong.
  enum class indexlock { locked, alreadythere, failed };
  indexlock lockplaces(std::string_view name, std::uint64_t& recordat, std::uint64_t& entryat,
                       appendresult& why);
  // Locks the record's place at the true end of FILEBASE.DAT (followed to a new file when it
  // was replaced), waiting until deadline, and gives it its storage. nullopt when held, else why
  // not.
  std::optional<appendresult> lockrecordend(std::uint64_t& offset,
                                            std::chrono::steady_clock::time_point deadline);
  // Writes filebaserec at offset, whose place the caller holds locked, and sets uptr.
  std::optional<appendresult> writerecord(std::uint64_t offset);
  // Writes fileindexrecordrec at offset of the index, whose region the caller holds locked.
  std::optional<appendresult> writeentry(std::uint64_t offset);
  // Marks the record just written at offset deleted, for an entry that could not be written.
  void markdeleted(std::uint64_t offset);
  // The number of a record for this file, stored with size bytes, that a run cut short wrote
  // without its index entry.
  std::optional<std::int32_t> unindexedrecord(std::string_view name, std::uint64_t size);
  // Locks the new entry's place at the true end of the index (creating a missing index and
  // following a replaced one), unless an entry appended since the lookup already holds name,
  // and gives the place its storage; a refused lock is retried until waituntil, a moved end or
  // a replaced index followed until deadline. On failed, why says what went wrong.
  indexlock lockindexend(std::string_view name, std::uint64_t& offset, appendresult& why,
                         std::chrono::steady_clock::time_point waituntil,
                         std::chrono::steady_clock::time_point deadline);
  // What a write that failed with error tells a caller.
  static appendresult writefailure(int error);

  host::file filehdl;              // FILEBASE.DAT, open for the whole run
  host::file fileindexhdl;         // the index file between lookup and append
  bool fileindexwritable = false;  // opened for writing, not only for reading
  std::string fileindexname;       // its name, so a missing index can be created
  bool fileindexmade = false;      // created by this append: its name needs a sync too
  std::uint64_t fileindexpos = 0;  // where the lookup (or a later look) stopped: the entry's place
  filerecord filebaserec;          // the record being built, reused for every file
  fileindexrecord fileindexrecordrec;  // the index entry being built, reused likewise
  std::vector<std::byte> scanbuffer;   // the lookup reads here, never into fileindexrecordrec
  std::int32_t uptr = 0;               // the new record's number
  std::string path;                    // "" or ending in a backslash
  std::string uppath;                  // no trailing backslash
  // The host folders of path and uppath, looked up once: every file of a run uses both.
  std::string hostfolder;
  std::string hostupfolder;
  std::uint64_t recordend = 0;  // where the next record is expected; checked under the lock
  std::string factsname;        // the file whose facts the buffers hold; "" for none
  std::string unnotedname;      // the file notefilefacts last could not note, and why
  appendresult unnotedwhy = appendresult::nofacts;
  host::filefacts noted;             // and those facts as notefilefacts saw them
  std::uint64_t leftoverlength = 0;  // the length uploadleftover found under the name
  std::uint64_t storedlength = 0;    // the stored copy's length: the noted one, or a kept
                                     // repacked leftover's
  std::chrono::milliseconds lockpatience_{std::chrono::seconds(10)};
};

}  // namespace filebase
