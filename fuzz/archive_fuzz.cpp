// Fuzzes the archive header readers: the same bytes are read as an LZH, an ARJ and an ARC
// archive. Whatever a listing holds is safe to
// unpack: no member path is empty, absolute or climbs, holds a '\' (other than the second byte
// of a CP932 character), ':' or control character, or has an empty component; and a refused
// listing holds nothing to act on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "archive/content.h"
#include "archive/listing.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void checkpath(std::string_view path) {
  check(!path.empty() && path.front() != '/' && path.back() != '/');
  std::size_t from = 0;
  for (;;) {
    std::size_t cut = path.find('/', from);
    std::string_view part =
        path.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
    check(!part.empty() && part != "." && part != "..");
    for (std::size_t i = 0; i < part.size(); ++i) {
      auto c = static_cast<unsigned char>(part[i]);
      bool lead = (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
      if (lead && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) == '\\') {
        ++i;
        continue;
      }
      check(c >= 0x20 && c != 0x7f && c != '\\' && c != ':');
    }
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // As a file reads: all that is asked for, fewer bytes only at the end.
  archive::readfunction read = [&](std::uint64_t at,
                                   std::span<std::byte> into) -> host::result<std::size_t> {
    if (at >= bytes.size()) return 0;
    std::size_t n = std::min(into.size(), static_cast<std::size_t>(bytes.size() - at));
    std::memcpy(into.data(), bytes.data() + at, n);
    return n;
  };
  for (auto list : {archive::listlzh, archive::listarj, archive::listarc}) {
    archive::listing l = list(read);
    if (l.refused != archive::refusal::none) {
      check(!archive::reasontext(l.refused).empty());
      continue;
    }
    check(std::any_of(l.members.begin(), l.members.end(),
                      [](const archive::member& m) { return !m.folder; }));
    for (const auto& m : l.members) checkpath(m.path);
    archive::content c = archive::contentof(l);
    check(!c.clashes());
    check(archive::compare(c, c) == archive::comparison::same);
  }
  return 0;
}
