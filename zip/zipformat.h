#pragma once
// ZIP record signatures and fixed sizes, and little-endian field access, for the stamper, the
// writer and the reader of member lists.

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/littleendian.h"

namespace zipfile {

inline constexpr std::uint32_t localsignature = 0x04034b50;
inline constexpr std::uint32_t centralsignature = 0x02014b50;
inline constexpr std::uint32_t endsignature = 0x06054b50;
inline constexpr std::uint32_t zip64locatorsignature = 0x07064b50;
inline constexpr std::uint32_t zip64endsignature = 0x06064b50;
inline constexpr std::uint32_t descriptorsignature = 0x08074b50;
inline constexpr std::uint32_t digitalsignature = 0x05054b50;
inline constexpr std::size_t localsize = 30;    // fixed part of a local header
inline constexpr std::size_t centralsize = 46;  // fixed part of a central directory header
inline constexpr std::size_t endsize = 22;  // end of central directory record without its comment
inline constexpr std::size_t zip64locatorsize = 20;
inline constexpr std::size_t zip64endsize = 56;  // ZIP64 end record without extensible data

using host::load16;
using host::load32;
using host::load64;
using host::store16;
using host::store32;

}  // namespace zipfile
