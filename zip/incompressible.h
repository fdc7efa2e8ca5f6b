#pragma once
// Telling bytes that deflate cannot shrink (already packed, encrypted, noise) without deflating
// them: deflating them costs as much time as deflating text of the same length, only to store
// them as they are in the end. Deflate gains only by coding frequent bytes in fewer bits and by
// pointing back at bytes seen within the last 32 KB, so bytes are judged incompressible when
// neither can gain more than a trace: every stretch of them uses the byte values about evenly, and
// hardly any of them repeat what came shortly before. A judgement either way is only about time:
// bytes judged compressible are deflated, and stored after all when that makes them no smaller.

#include <cstddef>
#include <span>

namespace zipfile {

// True when deflating data could shrink it by no more than about half a percent; false for
// anything shorter than incompressiblecheckfrom, which deflates quickly enough.
bool looksincompressible(std::span<const unsigned char> data);

inline constexpr std::size_t incompressiblecheckfrom = 16 * 1024;

}  // namespace zipfile
