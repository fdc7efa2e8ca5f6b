// The headers of an ARC archive (SEA's ARC, PKARC/PKPAK). No folders: one header per member, its
// data behind it; a header of method 0, or the end of the file, ends the archive.
//
//   offset  width  field
//        0      1  0x1a
//        1      1  method: 0 the end; 1 stored, of the oldest kind (no original size field);
//                  2 stored; 3 packed; 4 squeezed; 5 to 8 crunched; 9 squashed; 10 crushed;
//                  11 distilled
//        2     13  name, NUL-terminated
//       15      4  packed size
//       19      2  DOS date
//       21      2  DOS time
//       23      2  CRC-16 of the data
//       25      4  original size (not with method 1)
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/bytereader.h"
#include "archive/names.h"

namespace archive {

namespace {

constexpr std::size_t oldsize = 25;
constexpr std::size_t headersize = 29;
constexpr std::size_t namefield = 13;
constexpr unsigned lastmethod = 11;

}  // namespace

listing listarc(const readfunction& read) {
  listing result;
  bytereader in(read);
  auto refuse = [&](refusal why) {
    result.refused = in.error() ? refusal::unreadable : why;
    return result;
  };
  std::uint64_t offset = 0;
  std::vector<std::byte> b;
  for (;;) {
    if (in.atend(offset)) break;
    if (!in.get(offset, 2, b) || byteat(b, 0) != 0x1a) return refuse(refusal::damaged);
    unsigned method = byteat(b, 1);
    if (method == 0) break;
    if (method > lastmethod) return refuse(refusal::method);
    std::size_t size = method == 1 ? oldsize : headersize;
    if (!in.get(offset, size, b)) return refuse(refusal::damaged);
    auto name = b.begin() + 2;
    auto nameend = std::find(name, name + namefield, std::byte{0});
    std::string leaf(reinterpret_cast<const char*>(&*name),
                     static_cast<std::size_t>(nameend - name));
    std::uint32_t packed = load32(b, 15);
    std::uint32_t original = method == 1 ? packed : load32(b, 25);
    std::vector<std::byte> last;
    if (packed > 0 && !in.get(offset + size + packed - 1, 1, last)) return refuse(refusal::damaged);
    // ARC has no folders: a separator in a name is the name's own, which no unpacker keeps.
    if (leaf.find_first_of("/\\") != std::string::npos) return refuse(refusal::badname);
    if (!addmember(result, {leaf}, false, original, false)) return result;
    offset += size + packed;
  }
  if (in.error()) return refuse(refusal::unreadable);
  if (result.members.empty()) return refuse(refusal::nofiles);
  return result;
}

}  // namespace archive
