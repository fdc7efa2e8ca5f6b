#pragma once
// The board's file base: FILEBASE.DAT and its index files, looked up and appended under
// byte-range locks while the board's other nodes use them.
//
// One catalogue is open for a whole run. For each file the passes call, in this order:
//   notefilefacts(name); findindexentry(name); then appendfile(...) when not found, or
//   closeindex() when found or when the caller gives the file up.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/records.h"
#include "host/file.h"

namespace filebase {

// Five description lines; each is cut to its width (45, 45, 45, 45, 44) when the record is made.
using descriplines = std::array<std::string, 5>;

enum class appendresult {
  catalogued,   // copied to the upload directory, erased, record and index entry written
  nofacts,      // notefilefacts could not open the file: nothing done
  notcopied,    // the copy did not reach the upload directory: the file stays, nothing written
  locked,       // the copy is in the upload directory, but the file base stayed locked (or
                // refused the write): "File base locked: NAME not catalogued" was printed.
                // When only the index stayed locked, the record stands without an entry.
};

class catalogue {
 public:
  // Opens path + "FILEBASE.DAT" shared, for reading and writing, not created. path is the
  // normalised setting ("" or ending in a backslash); uppath has no trailing backslash.
  static std::optional<catalogue> open(std::string path, std::string uppath);

  // How long a refused lock is retried before the write is given up.
  void setlockpatience(std::chrono::milliseconds patience) { lockpatience_ = patience; }

  // Notes the date and length of a bare file name in the working directory. False when the
  // file cannot be opened; appendfile then passes the file over.
  bool notefilefacts(std::string_view name);

  // Looks the name up in its index file ("FILEBASE." and the name's first character) and keeps
  // that index open. True when an entry holds exactly this name.
  bool findindexentry(std::string_view name);
  void closeindex();

  // Copies the file to the upload directory, erases it, and writes its record and index entry.
  // Closes the index in every case.
  appendresult appendfile(std::string_view name, std::string_view tag, std::string_view uploader,
                          const descriplines& lines);

  // FILEBASE.DAT as it is open, and the host folder of it and the index files: the run's own
  // files, which the passes never take as uploads.
  const host::file& datafile() const { return filehdl; }
  const std::string& folder() const { return hostfolder; }

 private:
  catalogue() = default;

  // Compares index entries from offset on with name; true when one holds it. Otherwise end is
  // where a new entry goes: the next multiple of 26 at or after the last byte read.
  bool scanindex(const host::file& index, std::uint64_t offset, std::string_view name,
                 std::uint64_t& end);
  // Writes filebaserec at the true end of FILEBASE.DAT under a lock and sets uptr.
  bool writerecord();
  enum class indexlock { locked, alreadythere, failed };
  // Locks the new entry's place at the true end of the index (creating a missing index), unless
  // an entry appended since the lookup already holds name; offset is then the place.
  indexlock lockindexend(std::string_view name, std::uint64_t& offset);

  host::file filehdl;                    // FILEBASE.DAT, open for the whole run
  host::file fileindexhdl;               // the index file between lookup and append
  std::string fileindexname;             // its name, so a missing index can be created
  std::uint64_t fileindexpos = 0;        // where the lookup stopped: the new entry's place
  filerecord filebaserec;                // the record being built, reused for every file
  fileindexrecord fileindexrecordrec;    // the index entry being built, reused likewise
  std::vector<std::byte> scanbuffer;     // the lookup reads here, never into fileindexrecordrec
  std::int32_t uptr = 0;                 // the new record's number
  std::string path;                      // "" or ending in a backslash
  std::string uppath;                    // no trailing backslash
  // The host folders of path and uppath, looked up once: every file of a run uses both.
  std::string hostfolder;
  std::string hostupfolder;
  std::uint64_t recordend = 0;           // where the next record is expected; checked under the lock
  std::string factsname;                 // the file whose facts the buffers hold; "" for none
  std::chrono::milliseconds lockpatience_{std::chrono::seconds(10)};
};

}  // namespace filebase
