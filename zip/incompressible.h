#pragma once
// Judging bytes before deflating them, from their byte counts and repeats, at a fraction of what
// deflating them costs.
//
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

// Low-entropy bytes: few byte values in lopsided counts, under lowentropybits a byte (the pixels of
// a picture of few colours, samples of quiet sound, tables of small numbers; text takes about 4.5
// bits, programs 5 to 6). They offer short matches at nearly every place, and libdeflate's level 6
// follows its chains of candidates to their full depth at each: on the repack benchmark's picture
// it took 1.6 times as long as level 5, for output 2.3% smaller. False for anything shorter than
// incompressiblecheckfrom.
bool lowentropy(std::span<const unsigned char> data);

inline constexpr double lowentropybits = 3.0;

}  // namespace zipfile
