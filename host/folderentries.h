#pragma once
// Folders walked through their descriptors: everything below a folder (for checking what an
// unpacker left there against what it was to leave, and for packing it), opening and removing
// what lies below one, and removing a folder with all that is in it. Every folder on the way is
// opened from the one above it without following a link, so nothing outside the folder is ever
// reached, whatever anyone renames meanwhile.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "host/filefacts.h"
#include "host/result.h"

namespace host {

struct entrybelow {
  enum class type { file, folder, other };  // other: a link, device, FIFO ...; never followed
  std::string path;                         // '/' between components
  type is = type::file;
  std::uint64_t size = 0;  // of a file
  fileidentity identity;
};

// The entries below folder, recursively, in no particular order; fails when any folder below it
// cannot be read.
result<std::vector<entrybelow>> entriesbelow(const file& folder);
// The same for the folder at dospath, itself no link.
result<std::vector<entrybelow>> entriesbelow(std::string_view dospath);

// The entries of folder itself, not below it: each name with what it is.
result<std::vector<entrybelow>> entriesin(const file& folder);

// What the entry name of folder is, itself: a link is not followed.
result<filefacts> entryfactsat(const file& folder, std::string_view name);

// What relative ('/' between components, no "." or "..") names below folder, opened read-only
// (a folder too) without following a link on the way or at its end, without waiting and never as
// a terminal.
result<file> openbeneath(const file& folder, std::string_view relative);

// Removes the entry relative names below folder when it is no folder: an ordinary file (its
// storage given back later, see spacerelease.h) only when it is still the file of identity,
// when one is given (ENOENT otherwise); anything else (a link, a FIFO) itself.
status removebeneath(const file& folder, std::string_view relative,
                     const fileidentity* identity = nullptr);

// Removes the entry name of folder: a folder with everything in it, or anything else itself (a
// link is removed, never followed). A folder of another user is left as it is (EPERM): a run
// empties only the folders it made.
status removetree(const file& folder, std::string_view name);

}  // namespace host
