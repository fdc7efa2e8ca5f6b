// What a repack of each kind does, and whether the disk has room for it.
#include "convert/repackkinds.h"

#include <array>

#include "host/diskspace.h"
#include "host/file.h"
#include "host/fileops.h"

namespace convert {

namespace {

// Each command line must hold both marks, since fillin replaces them without checking that they
// are there. A null reader makes listingof treat the source itself as the only member.
constexpr std::array<repackkind, 4> repackable{{
    {kind::lzh, "LZH", "lharc e %s %f\\", archive::listlzh},
    {kind::arc, "ARC", "pkxarc %s %f\\", archive::listarc},
    {kind::arj, "ARJ", "arj e %s %f\\", archive::listarj},
    {kind::txt, "TXT", "copy %s %f", nullptr},
}};

void fillin(std::string& line, std::string_view mark, std::string_view text) {
  line.replace(line.find(mark), mark.size(), text);
}

// A size for the console: KB below a megabyte, MB above, with thousands separated ("1,536 MB").
std::string sizetext(std::uint64_t bytes) {
  constexpr std::uint64_t kb = 1024, mb = 1024 * 1024;
  bool large = bytes >= mb;
  // Megabytes round to the nearest, kilobytes round up, so a single byte shows as "1 KB" and not
  // as nothing.
  std::uint64_t count = large ? (bytes + mb / 2) / mb : (bytes + kb - 1) / kb;
  std::string digits = std::to_string(count);
  // Working from the right keeps the positions still to come valid: "1234567" becomes "1234,567",
  // then "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + (large ? " MB" : " KB");
}

}  // namespace

const repackkind* repackkindof(kind recognised) {
  for (const auto& e : repackable) {
    if (e.recognised == recognised) return &e;
  }
  return nullptr;
}

std::string unpackline(const repackkind& found, std::string_view name, std::string_view folder) {
  std::string line(found.unpack);
  fillin(line, "%s", name);
  fillin(line, "%f", folder);
  return line;
}

archive::listing listingof(const repackkind& found, const std::string& name,
                           const host::plainfile& source) {
  if (found.list == nullptr) return {archive::refusal::none, {{name, source.facts.length, false}}};
  return found.list([&](std::uint64_t at, std::span<std::byte> into) {
    return host::readat(source.handle, at, into);
  });
}

archive::listing listingof(const repackkind& found, const std::string& name) {
  host::result<host::plainfile> source = host::openplain(name);
  if (!source) return {archive::refusal::unreadable, {}};
  return listingof(found, name, *source);
}

std::uint64_t unpackedbytes(const archive::content& expected) {
  std::uint64_t unpacked = 0;
  for (const auto& [path, size] : expected.files()) unpacked += size;
  return unpacked;
}

std::optional<std::string> toolarge(const archive::content& expected, std::uint64_t promised,
                                    std::uint64_t alreadyunpacked) {
  std::uint64_t unpacked = unpackedbytes(expected);
  host::result<host::diskspace> disk = host::spaceof(".");
  if (!disk) return std::nullopt;
  std::uint64_t reserve = disk->size / 10;
  std::uint64_t free = disk->free + alreadyunpacked;
  free = free > promised ? free - promised : 0;
  bool fits = unpacked <= free / 2 && free - 2 * unpacked >= reserve;
  if (fits) return std::nullopt;
  return "too large to unpack here (" + sizetext(unpacked) + " unpacked, " + sizetext(disk->free) +
         " free)";
}

}  // namespace convert
