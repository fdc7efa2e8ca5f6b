#pragma once
// Writing a new ZIP archive whose members are deflated on several cores at once.
//
// libzip is the library this project prefers for ZIP archives, and pkzip still uses it for
// everything else; but it was measured too slow for the repack targets (converting an archive
// must cost within 1.1x of unpacking and running Info-ZIP's zip -6, and within 1.5x of the
// unpack alone), and only the parallel deflate of this writer meets them.
//
// The deflating is libdeflate's, not zlib's: at the same level 6 it deflated the repack
// benchmark's members 2.2 (text) and 2.6 (programs) times as fast as zlib, and no larger.
// libdeflate deflates a whole buffer into a whole stream and takes no preset dictionary, so a
// member is cut into blocks (cutintoblocks), each deflated as a stream of its own, and each
// stream but a member's last is made to go on: zlib's inflate finds its final block, whose
// last-block bit is cleared, and an empty stored block brings it to a byte boundary, as a sync
// flush ends a block. Laid end to end the streams are one raw deflate stream; the CRC of each
// block is combined with those before it. A block starts without the history of the one before
// it, and on real text that costs more than the benchmark's 2 to 3 KB: manuals, changelogs and
// licence texts cut into 100 KB blocks came out 1 to 6% larger than zlib's whole streams, while
// libdeflate's whole stream of a member is 0.7% smaller to 0.3% larger. So a member is deflated
// whole up to about twice zipshortestblock, and a longer one is cut into no more blocks than keep
// the threads busy, none shorter than that (a 3 MB changelog in five blocks: 0.5% larger than
// zlib's whole stream). The members of an archive are deflated on several threads all the same
// (deflatepool.h), which between archives deflate files ahead of theirs (deflateahead.h).
//
// Not every block is deflated at level 6 (blockdeflater.h, incompressible.h): bytes that deflate
// cannot shrink (packed, encrypted, noise) are put in stored blocks without deflating them, and
// low-entropy bytes, which level 6 searches longest for least, are deflated at level 5. On two
// cores the repack is bound by the processors: with level 6 for the pictures of the benchmark's
// uploads it took more than 1.5 times the unpack alone.
//
// Only the plain format is written: no ZIP64, no data descriptor, no extra fields, one disk. A
// folder entry is a stored member of no data whose name ends in '/'.
// Every value written is below 0xffffffff (all ones would point to a ZIP64 record) and there are
// fewer than 65535 members; an archive that would need more is left to libzip.
//
// Local file header (little-endian), then the name, then the member's data:
//   offset  width  field
//        0      4  signature 0x04034b50 ("PK\3\4")
//        4      2  version needed to extract: 20 (2.0, deflate)
//        6      2  general purpose flags: bit 11 when the name is UTF-8, as libzip sets it
//        8      2  method: 8 deflated, 0 stored (when deflating made it no smaller)
//       10      2  DOS time of the file's modification, local time
//       12      2  DOS date of it
//       14      4  CRC-32 of the data
//       18      4  size of the data as stored
//       22      4  size of the data
//       26      2  name length n
//       28      2  extra field length: 0
//       30      n  name, '/' between components
//
// Central directory header, one per member in the order of the members, after the last one:
//   offset  width  field
//        0      4  signature 0x02014b50 ("PK\1\2")
//        4      2  version made by: 0x0314 (Unix, 2.0), so the external attributes are a mode
//        6      2  version needed: 20
//        8      2  general purpose flags, as in the local header
//       10      2  method
//       12      2  DOS time
//       14      2  DOS date
//       16      4  CRC-32
//       20      4  size as stored
//       24      4  size
//       28      2  name length n
//       30      2  extra field length: 0
//       32      2  comment length: 0
//       34      2  disk the member starts on: 0
//       36      2  internal attributes: 0
//       38      4  external attributes: the Unix mode in the high 16 bits, as libzip writes them
//       42      4  offset of the local header
//       46      n  name
//
// Then the end of central directory record (layout in zipcomment.h), with no comment.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/file.h"

namespace zipfile {

// How a member is cut into blocks: into as many as there may be threads, but none shorter than
// zipshortestblock (a shorter block costs text its history: see above) and none much longer than
// zipblocksize (every block in flight is held in memory, twice).
inline constexpr std::size_t zipblocksize = 2560 * 1024;
inline constexpr std::size_t zipshortestblock = 512 * 1024;
inline constexpr unsigned zipmostblocks = 8;  // also the most threads that deflate

// A member of length bytes is cut into count blocks: each but the last of length bytes, the last
// taking what is left, about a fifth more (see cutintoblocks in zipwriter.cpp). One block of the
// member's length when count is 1.
struct blockcut {
  std::uint64_t count = 1;
  std::size_t length = 0;
};
blockcut cutintoblocks(std::uint64_t length);

struct zipsource {
  std::string file;  // host path of the member's data (of the folder, for a folder entry)
  std::string name;  // as stored; ending in '/' for a folder entry, which has no data
  // When given, file is a path relative to this folder ('/' between components), and every
  // folder on the way and the member itself are opened without following a link.
  const host::file* within = nullptr;
};

inline bool isfolderentry(std::string_view name) { return !name.empty() && name.back() == '/'; }

struct writeoptions {
  unsigned threads = 0;    // deflating threads, 0 for one per core this process may use (at most 8)
  std::string tempfolder;  // where the archive is written before it is renamed into place (see
                           // workingcopy.h)
  // Or a folder held open for that, which no path is looked up to reach.
  const host::file* tempwithin = nullptr;
  // When given, the new archive, open, as it was written and renamed into place.
  host::file* written = nullptr;
};

enum class zipwrite {
  written,     // the archive is in place
  unsuitable,  // the archive needs what this writer does not write; nothing was left behind
  failed,      // a member could not be read or the archive written; nothing was left behind
};

// Writes a new archive at archivepath (a host path) holding the members in the order given,
// through a temporary file (in options.tempfolder, or beside the archive) that is renamed into
// place once complete.
zipwrite writenewzip(const std::string& archivepath, std::span<const zipsource> members,
                     const writeoptions& options = {});

// The general purpose flags libzip gives a name added with ZIP_FL_ENC_GUESS: bit 11 when the
// name holds a byte above 0x7f and reads as UTF-8 by the shape of its sequences, 0 when it is
// ASCII or holds anything else (libzip then takes it for CP437).
std::uint16_t zipnameflags(std::string_view name);

}  // namespace zipfile
