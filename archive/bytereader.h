#pragma once
// Reading an archive's headers: bytes at an offset, served from a window of the file so that a
// walk over many small headers does not cost a read each, and little-endian fields of them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/listing.h"
#include "host/littleendian.h"

namespace archive {

using host::load16;
using host::load32;

inline std::uint8_t byteat(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint8_t>(b[at]);
}

class bytereader {
 public:
  explicit bytereader(const readfunction& read) : read_(read) {}

  // Exactly length bytes at offset, or false (past the end of the file, or a read error: error()).
  bool get(std::uint64_t offset, std::size_t length, std::vector<std::byte>& into);
  // True when offset is the end of the file (nothing can be read there).
  bool atend(std::uint64_t offset);
  bool error() const { return error_; }

 private:
  bool fill(std::uint64_t offset, std::size_t length);

  const readfunction& read_;
  std::vector<std::byte> window_;
  std::uint64_t windowat_ = 0;
  bool error_ = false;
};

}  // namespace archive
