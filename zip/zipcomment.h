#pragma once
// Setting a ZIP archive's comment in place: only the end-of-central-directory record and the
// comment behind it are rewritten, not the archive.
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
#include <functional>
#include <span>
#include <string>

namespace zipfile {

inline constexpr std::size_t maxzipcomment = 65535;

enum class stamping {
  inplace,    // the end record and comment were rewritten where they lie
  rewritten,  // an archive of another shape (ZIP64, data behind the end record ...) went through libzip
  failed,
};

// Sets the comment of the archive at hostpath to comment (at most maxzipcomment bytes). An archive
// that has to be written anew is written in the folder tempfolder gives (a host folder on the same
// device, made when missing), when it gives one, and renamed over the archive: a run killed
// meanwhile leaves its temporary file there, not beside the archive. Without one, libzip's
// temporary file lies beside the archive. tempfolder is asked only then: most archives are
// stamped in place, and finding the folder can cost a look through a large intake folder.
stamping stampzipcomment(const std::string& hostpath, std::span<const std::byte> comment,
                         const std::function<std::string()>& tempfolder = {});

}  // namespace zipfile
