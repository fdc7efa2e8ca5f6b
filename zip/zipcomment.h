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

#include "host/result.h"
#include "zip/ziplayout.h"

namespace zipfile {

inline constexpr std::size_t maxzipcomment = 65535;

// Sets the comment of the archive at hostpath to comment (at most maxzipcomment bytes), once
// examinezip finds the archive sound. Every member's local header, data, descriptor and central
// record stay as they are, byte for byte; only the end record's comment length and the comment
// behind it change. Gives what examinezip found: sound when the comment was set, and nothing was
// written to an archive that is not. Fails when the archive cannot be read or written, or the
// comment is too long (EINVAL).
host::result<soundness> stampzipcomment(const std::string& hostpath,
                                        std::span<const std::byte> comment);
// The same for an archive held open for reading and writing.
host::result<soundness> stampzipcomment(const host::file& f, std::span<const std::byte> comment);

// What a stamp finds of the archive at hostpath when it writes nothing.
host::result<soundness> judgezip(const std::string& hostpath);

}  // namespace zipfile
