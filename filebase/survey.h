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

// One line per broken invariant; none when the file base is sound.
std::vector<std::string> checkfilebase(const filebasecontents& contents);

// The records as an aligned table with a heading.
std::string listfilebase(const filebasecontents& contents);

}  // namespace filebase
