#pragma once
// The index files' names as this run has read them: each index file is read once per run, and
// after that only the bytes appended to it since, by this run or by another node.
//
// A lookup opens the index file by its name, as ever, and asks here. Which file that is (device
// and inode), its length and its modification time tell what of it is still known:
//   - a file not read before (the name was replaced by a rename, or made anew): read from its
//     start; the names of the file that was at that name before go;
//   - shorter than the whole entries read, or as long as when last read but modified since
//     (written over in place): read again from its start;
//   - longer: only the bytes after the whole entries read, and with them the last entry read,
//     which must still be as it was, or the file is read again from its start.
// A torn last entry (fewer than 26 bytes) is kept aside, compared only by the bytes it has, and
// read again until it is whole. Each file read is held open by a read-only handle of its own
// while its names are kept, so that its inode cannot pass to another file meanwhile.
//
// Memory: 8 bytes an entry (its number and 32 bits of its name's hash), 9 at most with the room
// kept for appends, so 8.6 MiB for an index file of a million entries and 26 MiB for three
// million; while a file is first read, its entries are sorted through as much again. Besides, one
// handle for each index file and a 64 KB read buffer. The names themselves stay on the disk: an
// entry whose hash matches is confirmed by reading it, which gives its record number as well.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/records.h"
#include "host/file.h"
#include "host/filefacts.h"

namespace filebase {

// Where a name was found in an index file, or where a new entry goes.
struct indexscan {
  bool found = false;
  // Found: just after the entry. Otherwise where a new entry goes: the next multiple of 26 at or
  // after the last byte read.
  std::uint64_t end = 0;
  std::optional<std::int32_t> record;  // the found entry's record number, when it is whole
};

// The name in an index entry of which only count bytes could be read: up to its terminator, or
// all of its 13 bytes.
std::string_view entryname(const std::byte* entry, std::size_t count);

// Compares the entries of index from offset (a multiple of 26) on with name, reading into buffer
// (a whole number of entries), without keeping anything: the first that holds it.
indexscan scanfrom(const host::file& index, std::uint64_t offset, std::string_view name,
                   std::span<std::byte> buffer);

// Entry numbers by 32 bits of the hash of their names, in the order of the file among those of
// one hash: sorted by hash, but for the entries added since the last sort, which wait in a short
// list of their own. Every entry is kept, so the first of a name is always there to be found.
class nametable {
 public:
  void clear();
  // Room for this many entries.
  void reserve(std::uint64_t entries) { recent_.reserve(entries); }
  // Adds an entry after all the others, of its bytes and the length of its name.
  void add(const std::byte* bytes, std::size_t namesize, std::uint32_t entry) {
    recent_.push_back(std::uint64_t{hashof(bytes, namesize)} << 32 | entry);
  }
  // Sorts in what was added since the last sort, once it is more than a lookup should go
  // through one by one.
  void settle();
  // The first entry, among those whose names hash as name does, of which holds(entry) is true.
  template <class holdsfn>
  std::optional<std::uint32_t> find(std::string_view name, holdsfn holds) const {
    if (name.size() > namewidth) return std::nullopt;  // longer than any entry holds
    std::array<std::byte, 16> bytes{};
    std::memcpy(bytes.data(), name.data(), name.size());
    std::uint64_t hash = hashof(bytes.data(), name.size());
    for (auto at = std::lower_bound(sorted_.begin(), sorted_.end(), hash << 32);
         at != sorted_.end() && *at >> 32 == hash; ++at) {
      if (holds(static_cast<std::uint32_t>(*at))) return static_cast<std::uint32_t>(*at);
    }
    for (std::uint64_t key : recent_) {
      if (key >> 32 == hash && holds(static_cast<std::uint32_t>(key)))
        return static_cast<std::uint32_t>(key);
    }
    return std::nullopt;
  }
  std::size_t bytes() const {
    return (sorted_.capacity() + recent_.capacity()) * sizeof(std::uint64_t);
  }

 private:
  static constexpr std::size_t namewidth = 13;
  // The hash of a name of namesize bytes at the start of 16 bytes that may be read.
  static std::uint32_t hashof(const std::byte* bytes, std::size_t namesize);

  std::vector<std::uint64_t> sorted_;  // the hash in the high half, the entry in the low one
  std::vector<std::uint64_t> recent_;  // added since, in the order of the file
};

class indexnames {
 public:
  indexnames();

  // Looks name up in the index file that index has open, which was opened by indexname in
  // hostfolder just now, reading only what this run has not read of it yet.
  indexscan find(const std::string& hostfolder, std::string_view indexname, const host::file& index,
                 std::string_view name);

  // The bytes the tables of names take now, for the benchmarks.
  std::size_t bytes() const;

 private:
  // One index file as read so far.
  struct known {
    std::string indexname;  // the name it was opened by
    host::file held;        // keeps its inode from going to another file
    host::fileidentity identity;
    std::uint64_t whole = 0;      // bytes of whole entries read, each name among names
    std::uint64_t seen = 0;       // the file's length at the last read, torn tail and all
    std::int64_t modified = 0;    // and its modification time then
    fileindexrecordbytes last{};  // the last whole entry read
    fileindexrecordbytes tail{};  // a torn last entry, tailsize bytes of it
    std::size_t tailsize = 0;
    nametable names;
  };

  // The file of these facts as known, taken up now when it is not; nothing when it cannot be held.
  known* knownfile(const std::string& hostfolder, std::string_view indexname,
                   const host::filefacts& facts);
  // Brings what is known of a file up to the length and time its facts give.
  void update(known& k, const host::file& index, const host::filefacts& facts);
  // Reads from the last whole entry on; false when that entry is no longer as it was.
  bool readnew(known& k, const host::file& index, std::uint64_t length);
  static void forget(known& k);

  std::vector<known> files_;
  std::vector<std::byte> buffer_;
};

}  // namespace filebase
