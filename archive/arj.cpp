// The headers of an ARJ archive. A main header first, then one local header per member with its
// data behind it, then a header of size 0. Little-endian throughout.
//
// Every header:
//   offset  width  field
//        0      2  0x60 0xea
//        2      2  basic header size b (0: the end of the archive), at most 2600
//        4      b  basic header
//      4+b      4  CRC-32 of the basic header
//      8+b      2  size of an extended header (0: none), each followed by its data and CRC-32
//
// Basic header:
//        0      1  size of its fixed part f (the name starts there)
//        1      1  archiver version
//        2      1  version needed to extract
//        3      1  host system (0 MS-DOS, 2 Unix, 3 Amiga, 5 OS/2, 11 Win32 ...)
//        4      1  flags: 0x01 garbled (encrypted), 0x04 volume (continued in the next volume;
//                  in the main header: a next volume follows), 0x08 continued from the last
//                  volume, 0x10 '\' stored as '/'
//        5      1  method (0 stored, 1 to 4)
//        6      1  type: 0 binary, 1 text, 2 main header, 3 folder, 4 volume label, 5 chapter,
//                  6 Unix special file (link, device, FIFO)
//        7      1  reserved
//        8      4  DOS time and date
//       12      4  packed size
//       16      4  original size
//       20      4  CRC-32 of the data
//       24      2  position of the file name within the path
//       26      2  access mode
//       28      1  first chapter of the member
//       29      1  last chapter
//        f         name, NUL-terminated, '/' between folders; then the comment, NUL-terminated
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/bytereader.h"
#include "archive/names.h"
#include "host/crc32.h"

namespace archive {

namespace {

constexpr std::byte first{0x60}, second{0xea};
constexpr std::size_t basicmaximum = 2600;
constexpr std::size_t fixedminimum = 30;
// A self-extracting archive has its program first: arj (on Unix) looks for the main header in the
// first 16 MB, and takes the first signature whose basic header, of at most 2600 bytes, passes
// its CRC-32.
constexpr std::uint64_t mainsearch = 16 << 20;
constexpr std::size_t chunk = 64 * 1024;

constexpr unsigned garbled = 0x01, volume = 0x04, continued = 0x08;
enum : unsigned { binary = 0, text = 1, mainheader = 2, folder = 3, volumelabel = 4, chapter = 5 };

struct header {
  std::vector<std::byte> basic;
  std::uint64_t dataat = 0;  // just behind the header and its extended headers
};

enum class got { header, end, damaged };

got readheader(bytereader& in, std::uint64_t offset, header& h) {
  std::vector<std::byte> fixed, crc;
  if (!in.get(offset, 4, fixed) || fixed[0] != first || fixed[1] != second) return got::damaged;
  std::size_t size = load16(fixed, 2);
  if (size == 0) return got::end;
  if (size < fixedminimum || size > basicmaximum || !in.get(offset + 4, size, h.basic) ||
      !in.get(offset + 4 + size, 4, crc) || load32(crc, 0) != host::crc32of(h.basic) ||
      byteat(h.basic, 0) < fixedminimum || byteat(h.basic, 0) > size) {
    return got::damaged;
  }
  std::uint64_t at = offset + 8 + size;
  for (;;) {
    std::vector<std::byte> length, ext;
    if (!in.get(at, 2, length)) return got::damaged;
    std::size_t extsize = load16(length, 0);
    at += 2;
    if (extsize == 0) break;
    if (!in.get(at, extsize, ext) || !in.get(at + extsize, 4, crc) ||
        load32(crc, 0) != host::crc32of(ext))
      return got::damaged;
    at += extsize + 4;
  }
  h.dataat = at;
  return got::header;
}

// The name field: up to its NUL within the basic header.
std::string nameof(const header& h) {
  std::size_t from = byteat(h.basic, 0);
  auto begin = h.basic.begin() + static_cast<std::ptrdiff_t>(from);
  auto end = std::find(begin, h.basic.end(), std::byte{0});
  return std::string(reinterpret_cast<const char*>(&*begin), static_cast<std::size_t>(end - begin));
}

// The offset of the first signature whose basic header passes its CRC, as arj looks for it.
std::optional<std::uint64_t> mainheaderat(bytereader& in) {
  std::vector<std::byte> window, fixed, basic, crc, one;
  for (std::uint64_t at = 0; at < mainsearch; at += chunk) {
    // One byte more than a chunk, for a signature across its end; the file's last stretch a byte
    // at a time.
    bool whole = in.get(at, chunk + 1, window);
    if (!whole) {
      window.clear();
      for (std::uint64_t next = at; in.get(next, 1, one); ++next) window.push_back(one[0]);
    }
    if (in.error()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < window.size() && at + i < mainsearch; ++i) {
      if (window[i] != first || window[i + 1] != second) continue;
      std::uint64_t offset = at + i;
      if (!in.get(offset + 2, 2, fixed)) continue;
      std::size_t size = load16(fixed, 0);
      if (size <= basicmaximum && in.get(offset + 4, size, basic) &&
          in.get(offset + 4 + size, 4, crc) && load32(crc, 0) == host::crc32of(basic)) {
        return offset;
      }
    }
    if (!whole) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

listing listarj(const readfunction& read) {
  listing result;
  bytereader in(read);
  auto refuse = [&](refusal why) {
    result.refused = in.error() ? refusal::unreadable : why;
    return result;
  };
  // The main header, where arj finds it; if what it finds there is no main header, arj misreads
  // the archive, and it is damaged here.
  header h;
  std::vector<std::byte> b;
  std::optional<std::uint64_t> found = mainheaderat(in);
  if (!found || readheader(in, *found, h) != got::header || byteat(h.basic, 6) != mainheader) {
    return refuse(refusal::damaged);
  }
  std::uint64_t offset = *found;
  unsigned mainflags = byteat(h.basic, 4);
  if (mainflags & volume) return refuse(refusal::volume);
  if (mainflags & garbled) return refuse(refusal::encrypted);
  offset = h.dataat;
  for (;;) {
    switch (readheader(in, offset, h)) {
      case got::damaged: return refuse(refusal::damaged);
      case got::end:
        if (std::none_of(result.members.begin(), result.members.end(),
                         [](const member& m) { return !m.folder; })) {
          return refuse(refusal::nofiles);
        }
        return result;
      case got::header: break;
    }
    unsigned flags = byteat(h.basic, 4);
    unsigned type = byteat(h.basic, 6);
    std::uint32_t packed = load32(h.basic, 12);
    std::uint32_t size = load32(h.basic, 16);
    // The data must be there in full: a cut archive is damaged, whatever its unpacker makes of it.
    if (packed > 0 && !in.get(h.dataat + packed - 1, 1, b)) return refuse(refusal::damaged);
    if (flags & (volume | continued)) return refuse(refusal::volume);
    if (flags & garbled) return refuse(refusal::encrypted);
    if (byteat(h.basic, 5) > 4) return refuse(refusal::method);
    offset = h.dataat + packed;
    switch (type) {
      case binary:
      case text:
      case folder: break;
      case volumelabel: continue;  // a disk's label, which no unpack writes
      case chapter: return refuse(refusal::chapters);
      default: return refuse(refusal::links);
    }
    std::string name = nameof(h);
    bool absolute = !name.empty() && name[0] == '/';
    if (!addmember(result, splitname(name, "/"), absolute, type == folder ? 0 : size,
                   type == folder))
      return result;
  }
}

}  // namespace archive
