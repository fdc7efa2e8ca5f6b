#pragma once
// Whether a ZIP archive holds together, read from its own records, and where its end record lies:
// the one thing the comment stamp rewrites. A board must not offer an archive that its callers
// cannot unpack, so anything that does not hold together counts as damaged, even when most of it
// could be read.
//
// What is checked:
// - the end record: the last one in the file's final 64 KB whose central directory lies right
//   before it (or before its ZIP64 end record and locator), holding exactly the entries it counts
//   (a count that wrapped past 65535, as old archivers let it, also counts);
// - every central record: its local header is where it says, with the same name, method,
//   encryption, CRC-32 and sizes (CRC and sizes from the data descriptor when the local header
//   defers them), and its data, and the descriptor, end before the next member or the central
//   directory begins: no member cut short, none overlapping another.
// What is accepted as it is: bytes before the first member (a self-extractor's program, or a
// spanning marker of a set that fitted one disk), whether the offsets count them or not;
// encrypted members; extra fields of any kind; a digital signature record after the central
// directory; bytes behind the end record's comment (a transfer's padding), which are no part of
// the archive; an old comment cut short, whose place the stamp takes anyway.
// One volume of a spanned or split set is told apart: it is whole, but not an archive alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file.h"
#include "host/result.h"

namespace zipfile {

// What the archive's records say of it. Texts in soundnesstext.
enum class soundness {
  sound,
  damaged,  // no end record, a central directory that does not hold together, a member that
            // does not match its central record or is cut short
  volume,   // one volume of a spanned or split set
};

// A few words for the console: "damaged", "one volume of a set"; "" for a sound archive.
std::string_view soundnesstext(soundness is);

struct ziplayout {
  soundness is = soundness::damaged;
  std::uint64_t endat = 0;  // offset of the end of central directory record, when sound
  std::uint64_t size = 0;   // the file's length as read
};

// The judgement of the archive; fails when the file cannot be read.
host::result<ziplayout> examinezip(const host::file& f);
// The same for the archive at a host path, opened read-only.
host::result<ziplayout> examinezip(const std::string& hostpath);

}  // namespace zipfile
