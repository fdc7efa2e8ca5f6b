#pragma once
// Little-endian fields of on-disk records (the file base, ZIP and archive headers), read and
// written byte by byte, so that neither the host's byte order nor alignment matters.

#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

inline std::uint16_t load16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                    std::to_integer<unsigned>(b[at + 1]) << 8);
}

inline std::uint32_t load32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(load16(b, at)) | static_cast<std::uint32_t>(load16(b, at + 2))
                                                         << 16;
}

inline std::uint64_t load64(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint64_t>(load32(b, at)) | static_cast<std::uint64_t>(load32(b, at + 4))
                                                         << 32;
}

inline void store16(std::span<std::byte> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::byte>(v & 0xff);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}

inline void store32(std::span<std::byte> b, std::size_t at, std::uint32_t v) {
  store16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  store16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace host
