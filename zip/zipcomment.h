#pragma once
// Setting a ZIP archive's comment in place: only the end-of-central-directory record and the
// comment behind it are rewritten, never the members, whatever shape the archive has.
//
// End of central directory record (little-endian), the last thing in the file:
//   offset  width  field
//        0      4  signature 0x06054b50 ("PK\5\6")
//        4      2  number of this disk
//        6      2  disk on which the central directory starts
//        8      2  central directory entries on this disk
//       10      2  central directory entries in all
//       12      4  size of the central directory
//       16      4  offset of the central directory from the start of the file
//       20      2  comment length n
//       22      n  comment

#include <cstddef>
#include <span>
#include <string>

namespace zipfile {

inline constexpr std::size_t maxzipcomment = 65535;

enum class stamping {
  inplace,  // the end record and comment were rewritten where they lie
  damaged,  // the archive does not hold together (ziplayout.h): nothing was written
  volume,   // one volume of a spanned or split set: nothing was written
  failed,   // the archive could not be read or written, or the comment is too long
};

// Sets the comment of the archive at hostpath to comment (at most maxzipcomment bytes), once
// examinezip (ziplayout.h) finds the archive sound. Every member's local header, data, descriptor
// and central record stay as they are, byte for byte; only the end record's comment length and
// the comment behind it change.
stamping stampzipcomment(const std::string& hostpath, std::span<const std::byte> comment);

// What a stamp that writes nothing makes of the archive at hostpath: damaged or volume as
// examinezip finds it, failed for one that holds together.
stamping judgezip(const std::string& hostpath);

}  // namespace zipfile
