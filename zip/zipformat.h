#pragma once
// ZIP record signatures and fixed sizes, and little-endian field access, for the stamper, the
// writer and the reader of member lists.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zipfile {

inline constexpr std::uint32_t localsignature = 0x04034b50;
inline constexpr std::uint32_t centralsignature = 0x02014b50;
inline constexpr std::uint32_t endsignature = 0x06054b50;
inline constexpr std::uint32_t zip64locatorsignature = 0x07064b50;
inline constexpr std::size_t localsize = 30;     // fixed part of a local header
inline constexpr std::size_t centralsize = 46;   // fixed part of a central directory header
inline constexpr std::size_t endsize = 22;       // end of central directory record without its comment
inline constexpr std::size_t zip64locatorsize = 20;

inline std::uint16_t load16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                    std::to_integer<unsigned>(b[at + 1]) << 8);
}

inline std::uint32_t load32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(load16(b, at)) | static_cast<std::uint32_t>(load16(b, at + 2)) << 16;
}

inline void store16(std::span<std::byte> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::byte>(v & 0xff);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}

inline void store32(std::span<std::byte> b, std::size_t at, std::uint32_t v) {
  store16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  store16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace zipfile
