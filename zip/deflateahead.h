#pragma once
// Deflating files ahead of the archive that will hold them. The repack unpacks the next archives
// while the one before them is packed and catalogued (convert/unpackahead.h); their files can
// then be deflated on the writer's threads while those have nothing else to do: during the
// catalogue's syncs, the stamp and the copy, when otherwise only the archiver works. When the
// archive of those files is written, the writer takes what was deflated of each instead of
// deflating it again, so a pack of files deflated ahead writes its archive at once; the archive
// comes out byte for byte as it would have otherwise.
//
// A file is deflated ahead only when it is a whole member to the writer (one block, see
// cutintoblocks) and the files held stay within aheadbytes. Each is opened when it is asked for,
// so a rename of its folder (the unpack ahead into place) does not lose it. What was deflated is
// taken only for the very file it was deflated from, unchanged while it was read and of the same
// length and times when the archive is written (host::filefacts::unchangedsince), and only once
// the bytes the writer reads then are found to be the same ones (by their CRC): times on Linux
// move in ticks of some milliseconds, and a file rewritten within one keeps them. Anything else is
// deflated as usual. What is asked for is a guess; a wrong one costs some of an idle thread's
// time, never a result.

#include <cstdint>
#include <span>
#include <string>

namespace zipfile {

// The most bytes of files deflated ahead or waiting for it at once; more are not taken.
inline constexpr std::uint64_t aheadbytes = 16 * 1024 * 1024;

// Asks for the files (host paths; links are not followed, and nothing is waited for: anything but
// an ordinary file is passed over) to be deflated ahead, noted under tag (the folder they are in,
// say) for forgetahead.
void deflateahead(const std::string& tag, std::span<const std::string> files);

// Forgets the files asked for under tag, and what was deflated of them.
void forgetahead(const std::string& tag);

}  // namespace zipfile
