// The CRC-32 of a whole file, read in large blocks.
#include "host/filecrc.h"

#include <cstddef>
#include <memory>
#include <span>

#include "host/crc32.h"
#include "host/file.h"

namespace host {

namespace {

// Plain reads of this size: bench/crc_bench measured them 1.3 times as fast as a mapping on a
// 256 KB archive (a mapping pays a fault per page), and a mapping 1.3 times as fast only on files
// of many MB, whose copy then costs far more than the difference. One block for the whole run:
// a fresh block of this size for every file would be fresh pages to fault in each time.
constexpr std::size_t blocksize = 256 * 1024;

std::span<std::byte> block() {
  static const std::unique_ptr<std::byte[]> bytes =
      std::make_unique_for_overwrite<std::byte[]>(blocksize);
  return {bytes.get(), blocksize};
}

}  // namespace

result<std::uint32_t> filecrc32(std::string_view dospath) {
  result<file> f = openreadonly(dospath);
  if (!f) return failure{f.error()};
  return filecrc32(*f);
}

result<std::uint32_t> filecrc32(const file& f) {
  std::span<std::byte> buffer = block();
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;
  for (;;) {
    result<std::size_t> got = readat(f, offset, buffer);
    if (!got) return failure{got.error()};
    if (*got == 0) return crc;
    crc = crc32of(buffer.first(*got), crc);
    offset += *got;
  }
}

}  // namespace host
