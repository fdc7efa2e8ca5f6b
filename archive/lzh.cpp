// The headers of an LZH archive (LHarc, LHA and their kin on DOS, Amiga, OS/2, Unix ...). Every
// member starts with a header of one of four levels, its data behind it; a 0 byte where a header
// would start, or the end of the file, ends the archive. Little-endian throughout.
//
// The first header is found the way the unpacker, lhasa, finds it, so that a self-extractor's
// program (an SFX shipped as .LZH) or a transfer's block in front of the archive is passed over
// and the same members are judged: the first offset from 0 to 65543 that has 13 bytes behind it
// and a method at +2 of the form "-lh?-", "-lz4-", "-lz5-", "-lzs-" or "-pm?-" (not "-pms-", which
// a PMarc self-extractor holds). Past the Amiga self-extractor's mark "LhASFX V1.2," the first such
// offset is its own small archive and the second is taken. Nothing else is checked there: a
// header at that offset that fails its checks is no archive to lhasa, and damaged here. Behind the
// last member, a 0 byte ends the archive whatever follows, and so do Ctrl-Z bytes up to the end
// of the file (padding to a transfer block's end).
//
// Levels 0 and 1 (byte 20 says which):
//   offset  width  field
//        0      1  header size s: the bytes from offset 2 to the end of the header
//        1      1  checksum: the sum of those s bytes, modulo 256
//        2      5  method, as "-lh5-"; "-lhd-" is a folder (or, with a Unix link mode, a link)
//        7      4  packed size (level 1: with the extended headers that follow the header)
//       11      4  original size
//       15      4  DOS time and date
//       19      1  DOS attributes (level 1: 0x20)
//       20      1  level
//       21      1  name length n
//       22      n  name; '\' or '/' between folders
//     22+n      2  CRC-16 of the data
//   level 0: an extended area may follow up to the header's end, its first byte the system
//            ('U': Unix, whose mode is 6 bytes before the area's end)
//   level 1: 24+n  1  system ('M' MS-DOS, 'U' Unix, 'A' Amiga, '2' OS/2 ...)
//            s     2  size of the first extended header (0: none), at the header's last 2 bytes
//
// Level 2 (header size up to 64 KB) and level 3 (32-bit sizes):
//   offset  width  field
//        0      2  level 2: total header size; level 3: word size, 4
//        2      5  method
//        7      4  packed size
//       11      4  original size
//       15      4  Unix time
//       19      1  0x20
//       20      1  level
//       21      2  CRC-16 of the data
//       23      1  system
//       24      2  level 2: size of the first extended header
//       24      4  level 3: total header size
//       28      4  level 3: size of the first extended header
//
// Extended headers, chained: a size (2 bytes; 4 at level 3) that counts the size field, the
// type byte and the data; level 1 keeps them behind the header, counting them as packed data.
//   0x00  CRC-16 of the whole header, taken with this field as 0
//   0x01  file name (replaces the name in the header)
//   0x02  folder name, 0xff between folders
//   0x42  64-bit packed and original sizes
//   0x50  Unix mode
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/bytereader.h"
#include "archive/names.h"

namespace archive {

namespace {

constexpr std::size_t commonsize = 24;     // bytes every header of every level has
constexpr std::size_t level0minimum = 22;  // header size of a level 0 header with an empty name
constexpr std::size_t level1minimum = 25;
constexpr std::size_t level2minimum = 26;
constexpr std::size_t level3minimum = 32;
constexpr std::uint32_t level3limit = 1 << 20;  // a header larger than this is no header
constexpr std::uint32_t modetype = 0170000, modefolder = 0040000, moderegular = 0100000;
constexpr std::uint64_t headersearch = 65544;  // offsets lhasa looks at for the first header
constexpr std::size_t searchwindow = 13;       // bytes it needs behind each
constexpr std::string_view amigasfx = "LhASFX V1.2,";
constexpr std::byte ctrlz{0x1a};

// A method field where lhasa would take a header to begin, two bytes before it.
bool lookslikeheader(std::span<const std::byte> b) {
  auto c = [&](std::size_t at) { return static_cast<char>(byteat(b, at)); };
  if (c(2) != '-' || c(6) != '-') return false;
  if (c(3) == 'l' && c(4) == 'h') return true;
  if (c(3) == 'l' && c(4) == 'z') return c(5) == '4' || c(5) == '5' || c(5) == 's';
  return c(3) == 'p' && c(4) == 'm' && c(5) != 's';
}

// The offset of the first header as lhasa finds it, or nullopt when it finds none.
std::optional<std::uint64_t> firstheader(bytereader& in) {
  std::vector<std::byte> b;
  unsigned skip = 0;
  for (std::uint64_t at = 0; at < headersearch && in.get(at, searchwindow, b); ++at) {
    if (lookslikeheader(b)) {
      if (skip == 0) return at;
      --skip;
    }
    if (std::equal(amigasfx.begin(), amigasfx.end(), b.begin(),
                   [](char c, std::byte x) { return static_cast<std::byte>(c) == x; })) {
      skip = 1;
    }
  }
  return std::nullopt;
}

// True when only Ctrl-Z bytes lie from offset to the end of the file.
bool onlypadding(bytereader& in, std::uint64_t offset) {
  std::vector<std::byte> b;
  for (; !in.atend(offset); ++offset) {
    if (!in.get(offset, 1, b) || b[0] != ctrlz) return false;
  }
  return !in.error();
}

std::uint16_t crc16(std::span<const std::byte> bytes) {
  std::uint16_t crc = 0;
  for (std::byte b : bytes) {
    crc ^= std::to_integer<std::uint16_t>(b);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

std::string text(std::span<const std::byte> b, std::size_t at, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, length);
}

// What the headers of one member say.
struct header {
  std::string method;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::string basename;                 // level 0/1 name field, separators as stored
  std::optional<std::string> filename;  // extended header 0x01
  std::optional<std::string> folder;    // extended header 0x02
  std::optional<std::uint32_t> mode;
  std::uint64_t dataat = 0;
};

// Walks a chain of extended headers at within b (sizes of fieldsize bytes); false when one lies.
// commoncrc is set to where a header CRC field is, for the caller's check.
bool readextensions(std::span<const std::byte> b, std::size_t at, std::size_t fieldsize, header& h,
                    std::optional<std::size_t>& commoncrc) {
  while (at + fieldsize <= b.size()) {
    std::uint64_t length = fieldsize == 2 ? load16(b, at) : load32(b, at);
    if (length == 0) return true;
    if (length < fieldsize + 1 || length > b.size() - at) return false;
    std::size_t data = at + fieldsize + 1;
    std::size_t datalength = static_cast<std::size_t>(length) - fieldsize - 1;
    switch (byteat(b, at + fieldsize)) {
      case 0x00:
        if (datalength < 2) return false;
        commoncrc = data;
        break;
      case 0x01: h.filename = text(b, data, datalength); break;
      case 0x02: h.folder = text(b, data, datalength); break;
      case 0x42:
        if (datalength < 16) return false;
        h.packed = load32(b, data) | static_cast<std::uint64_t>(load32(b, data + 4)) << 32;
        h.size = load32(b, data + 8) | static_cast<std::uint64_t>(load32(b, data + 12)) << 32;
        break;
      case 0x50:
        if (datalength < 2) return false;
        h.mode = load16(b, data);
        break;
      default: break;
    }
    at += static_cast<std::size_t>(length);
  }
  // A chain must end with a size of 0, not run off the header.
  return false;
}

bool crcholds(std::vector<std::byte> b, std::optional<std::size_t> at) {
  if (!at) return true;
  std::uint16_t stored = load16(b, *at);
  b[*at] = b[*at + 1] = std::byte{0};
  return crc16(b) == stored;
}

// Levels 0 and 1; false on a damaged header.
bool readlow(bytereader& in, std::uint64_t offset, std::span<const std::byte> common, header& h) {
  unsigned level = byteat(common, 20);
  std::size_t size = byteat(common, 0);
  std::size_t minimum = level == 0 ? level0minimum : level1minimum;
  std::vector<std::byte> b;
  if (size < minimum || !in.get(offset, size + 2, b)) return false;
  unsigned sum = 0;
  for (std::size_t i = 2; i < b.size(); ++i) sum += std::to_integer<unsigned>(b[i]);
  if ((sum & 0xff) != byteat(b, 1)) return false;
  std::size_t namelength = byteat(b, 21);
  if (minimum + namelength > size) return false;
  h.method = text(b, 2, 5);
  h.packed = load32(b, 7);
  h.size = load32(b, 11);
  h.basename = text(b, 22, namelength);
  std::uint64_t at = offset + size + 2;
  if (level == 0) {
    std::size_t area = 24 + namelength;
    // The Unix extended area: system 'U', a 0 byte, then time, mode, user and group.
    if (b.size() >= area + 12 && byteat(b, area) == 'U' && byteat(b, area + 1) == 0)
      h.mode = load16(b, b.size() - 6);
    h.dataat = at;
    return true;
  }
  // Level 1: the extended headers follow, counted in the packed size.
  std::size_t next = load16(b, b.size() - 2);
  while (next != 0) {
    std::vector<std::byte> ext;
    if (next < 3 || next > h.packed || !in.get(at, next, ext)) return false;
    h.packed -= next;
    // The size field is the one before this header; fake it for the shared walker.
    std::vector<std::byte> chained(2);
    chained[0] = static_cast<std::byte>(next & 0xff);
    chained[1] = static_cast<std::byte>(next >> 8);
    chained.insert(chained.end(), ext.begin(), ext.end() - 2);
    chained.push_back(std::byte{0});
    chained.push_back(std::byte{0});
    std::optional<std::size_t> crc;
    if (!readextensions(chained, 0, 2, h, crc)) return false;
    at += next;
    next = load16(ext, ext.size() - 2);
  }
  h.dataat = at;
  return true;
}

// Levels 2 and 3; false on a damaged header.
bool readhigh(bytereader& in, std::uint64_t offset, std::span<const std::byte> common, header& h) {
  unsigned level = byteat(common, 20);
  std::size_t fieldsize = level == 2 ? 2 : 4;
  std::vector<std::byte> b;
  std::size_t size;
  std::size_t chain;
  if (level == 2) {
    size = load16(common, 0);
    // A header from OS-9/68k counts 2 bytes fewer than it has.
    if (byteat(common, 23) == 'K') size += 2;
    chain = 24;
    if (size < level2minimum) return false;
  } else {
    std::vector<std::byte> fixed;
    if (load16(common, 0) != 4 || !in.get(offset, level3minimum, fixed)) return false;
    std::uint32_t total = load32(fixed, 24);
    if (total < level3minimum || total > level3limit) return false;
    size = total;
    chain = 28;
  }
  if (!in.get(offset, size, b)) return false;
  h.method = text(b, 2, 5);
  h.packed = load32(b, 7);
  h.size = load32(b, 11);
  std::optional<std::size_t> crc;
  if (!readextensions(b, chain, fieldsize, h, crc) || !crcholds(b, crc)) return false;
  h.dataat = offset + size;
  return true;
}

// The member a header describes, added by the name rules; false when the listing is refused.
// Leading separators are dropped, as lhasa and every other unpacker drop them: some Windows
// archivers begin a level 2 folder name with one ("/subdir/", "/Mounted Volume/"). A name field
// of levels 0 and 1 is split at every '\' and '/', as lhasa splits it; in the extended headers a
// '\' is no separator, and one that is the second byte of a Japanese character (CP932) is kept,
// as lhasa keeps it.
bool addheader(listing& into, const header& h) {
  bool folderentry = h.method == "-lhd-";
  if (h.mode && (*h.mode & modetype) != 0 &&
      (*h.mode & modetype) != (folderentry ? modefolder : moderegular)) {
    into.refused = refusal::links;
    return false;
  }
  // The name field holds the folders too, '\' (DOS) or '/' between them.
  std::vector<std::string> components = splitname(h.basename, "\\/");
  std::string leaf = components.back();
  components.pop_back();
  if (h.folder) components = splitname(*h.folder, "\xff/");
  if (h.filename) {
    // A separator inside a file name field is no separator: lhasa would change the name.
    if (h.filename->find_first_of("/\xff") != std::string::npos) {
      into.refused = refusal::badname;
      return false;
    }
    leaf = *h.filename;
  }
  // A file entry without a name but with a folder is how some archivers code a folder.
  bool folder = folderentry || leaf.empty();
  components.push_back(leaf);
  return addmember(into, std::move(components), false, folder ? 0 : h.size, folder, bytes::cp932);
}

}  // namespace

listing listlzh(const readfunction& read) {
  listing result;
  bytereader in(read);
  std::optional<std::uint64_t> start = firstheader(in);
  if (!start) {
    // No header at all: an archive of no members (its end mark alone), or no archive.
    std::vector<std::byte> first;
    bool empty = in.atend(0) || (in.get(0, 1, first) && byteat(first, 0) == 0);
    result.refused = in.error() ? refusal::unreadable : empty ? refusal::nofiles : refusal::damaged;
    return result;
  }
  std::uint64_t offset = *start;
  std::vector<std::byte> common;
  for (;;) {
    if (in.atend(offset)) break;
    std::vector<std::byte> first;
    if (!in.get(offset, 1, first)) {
      result.refused = in.error() ? refusal::unreadable : refusal::damaged;
      return result;
    }
    if (byteat(first, 0) == 0) break;
    if (offset > *start && first[0] == ctrlz && onlypadding(in, offset)) break;
    if (!in.get(offset, commonsize, common)) {
      result.refused = in.error() ? refusal::unreadable : refusal::damaged;
      return result;
    }
    unsigned level = byteat(common, 20);
    header h;
    bool read = level <= 1   ? readlow(in, offset, common, h)
                : level <= 3 ? readhigh(in, offset, common, h)
                             : false;
    // The data must be there in full: a cut archive is damaged, whatever its unpacker makes of it.
    std::vector<std::byte> last;
    if (!read || h.method.size() != 5 || h.method[0] != '-' || h.method[4] != '-' ||
        (h.packed > 0 &&
         (h.dataat + h.packed < h.dataat || !in.get(h.dataat + h.packed - 1, 1, last)))) {
      result.refused = in.error() ? refusal::unreadable : refusal::damaged;
      return result;
    }
    if (!addheader(result, h)) return result;
    offset = h.dataat + h.packed;
  }
  if (in.error()) {
    result.refused = refusal::unreadable;
  } else if (std::none_of(result.members.begin(), result.members.end(),
                          [](const member& m) { return !m.folder; })) {
    result.refused = refusal::nofiles;
  }
  return result;
}

}  // namespace archive
