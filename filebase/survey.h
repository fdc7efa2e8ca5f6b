#pragma once
// Reading a whole file base for a survey: the listing and the invariant check of fbcat.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filebase/records.h"

namespace filebase {

struct indexfile {
  std::string name;                      // "FILEBASE.X" as found in the directory
  std::vector<fileindexrecord> entries;  // whole entries
  std::uint64_t length = 0;              // bytes, a torn tail included
};

struct filebasecontents {
  std::vector<filerecord> records;  // whole records
  std::uint64_t datlength = 0;      // bytes of FILEBASE.DAT, a torn tail included
  std::vector<indexfile> indexes;   // every FILEBASE.? beside it, in name order
};

// Reads FILEBASE.DAT and the index files of a directory; dir is "" or ends in a separator.
// Nothing when FILEBASE.DAT cannot be read.
std::optional<filebasecontents> readfilebase(const std::string& dir);

// One line per broken invariant; none when the file base is sound. Besides the records' and
// entries' own shape, what a run stopped between a record and its entry leaves: a live record
// (deleteflag 0) that no entry names, and a name in two live records.
std::vector<std::string> checkfilebase(const filebasecontents& contents);

// One line per live record whose file is not what its file location gives: missing there (or
// not an ordinary file), or of another length than the record's. The locations are DOS paths,
// found through the drive mapping (DOSROOT), so this means something only where that is set.
std::vector<std::string> checkstoredfiles(const filebasecontents& contents);

// The records as an aligned table with a heading.
std::string listfilebase(const filebasecontents& contents);

}  // namespace filebase
