#pragma once
// CRC-32 as ZIP archives and file network tickets state it (the reflected 0xEDB88320 polynomial,
// starting and ending inverted), over bytes in memory.
//
// libdeflate's, not zlib's: bench/crc_bench measured it 2.3 times as fast (17.8 GB/s against
// 7.7 GB/s, on 256 KB and on 16 MB), and every ticketed file that states a Crc is read whole.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

// The CRC of bytes following bytes whose CRC was crc (0 to start).
inline std::uint32_t crc32of(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace host
