#pragma once
// What an LZH, ARJ or ARC archive holds, read from its own headers: each member's path, as the
// unpacker will write it below its folder, and its size; or why it is not to be unpacked at all.
// The header walkers are toybox-style codecs over hostile input: fixed offsets, little-endian
// helpers, every length checked against the bytes that are there (layouts in lzh.cpp, arj.cpp,
// arc.cpp).
//
// Reading the headers, rather than the archivers' listings, gives the exact sizes and the flags
// (one volume of a set, encrypted, links) without depending on the text a tool prints, and the
// same reading serves the interpreter, which refuses an unsafe archive before its unpacker runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace archive {

// Why an archive is not unpacked. Texts in reasontext.
enum class refusal {
  none,
  unreadable,  // the file cannot be read
  damaged,     // a header is cut short, fails its check, or data runs past the end
  nofiles,     // no member is a file
  volume,      // one volume of a multi-volume set
  encrypted,   // a member is garbled with a password
  links,       // a symbolic or hard link, a device or another special file
  chapters,    // an ARJ archive of chapters, whose members are versions of each other
  method,      // a member packed in a way the format's unpacker does not know
  escapes,     // a member named outside its folder: absolute, a drive letter, ".."
  badname,     // a member name the unpacker would change or DOS cannot hold ('\', ':', control)
};

// A few words for the console: "damaged", "one volume of a set", ...
std::string_view reasontext(refusal why);

struct member {
  std::string path;  // components joined by '/'; no ".", "..", empty or absolute component
  std::uint64_t size = 0;
  bool folder = false;
};

struct listing {
  refusal refused = refusal::none;
  std::vector<member> members;  // in the order of the archive
};

// Reads bytes of the archive at an offset into a buffer: the count read (fewer only at the end of
// the file), or the failure, as host::readat gives them.
using readfunction =
    std::function<host::result<std::size_t>(std::uint64_t offset, std::span<std::byte> into)>;

listing listlzh(const readfunction& read);
listing listarj(const readfunction& read);
listing listarc(const readfunction& read);

}  // namespace archive
