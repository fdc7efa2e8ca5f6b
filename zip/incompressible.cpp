// Judging bytes before deflating them (why in incompressible.h).
#include "zip/incompressible.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zipfile {

namespace {

// Stretches whose byte values are counted on their own, as deflate codes each of its blocks
// (of some thousands of symbols) with codes of its own.
constexpr std::size_t stretch = 16 * 1024;
// Bits a byte at the least, by the counts of a stretch, for coding to gain nothing worth having:
// 7.97 of 8 leaves at most 0.4%. Random bytes measure 7.989 in a stretch of 16 KB.
constexpr double leastbits = 7.97;
// How far back deflate may point.
constexpr std::size_t window = 32 * 1024;
// The bytes in repeats of 8 or more, out of 1024, above which pointing back may gain: random bytes
// show none.
constexpr std::size_t repeatsper1024 = 1;

// The counts of each byte value, four tables at a time so that runs of one value do not wait on
// one counter.
std::array<std::uint32_t, 256> bytecounts(std::span<const unsigned char> bytes) {
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  std::size_t at = 0;
  for (; at + 4 <= bytes.size(); at += 4) {
    ++counts[0][bytes[at]];
    ++counts[1][bytes[at + 1]];
    ++counts[2][bytes[at + 2]];
    ++counts[3][bytes[at + 3]];
  }
  for (; at < bytes.size(); ++at) ++counts[0][bytes[at]];
  for (std::size_t v = 0; v < 256; ++v) counts[0][v] += counts[1][v] + counts[2][v] + counts[3][v];
  return counts[0];
}

// Bits a byte that coding by counts alone needs, for n bytes of those counts.
double bitsperbyte(const std::array<std::uint32_t, 256>& counts, double n) {
  double bits = 0;
  for (std::uint32_t count : counts) {
    if (count != 0) bits -= count * std::log2(count / n);
  }
  return bits / n;
}

double bitsperbyte(std::span<const unsigned char> bytes) {
  return bitsperbyte(bytecounts(bytes), static_cast<double>(bytes.size()));
}

std::uint64_t load8(const unsigned char* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// About the bytes of data in repeats of at least 8 bytes of something no more than window bytes
// before: a table notes the 8-byte sequence at every place, and every fourth place is looked up
// in it, 4 bytes counted for each found to repeat. Any repeat of 11 bytes or more holds such a
// place, unless a later sequence of the same hash took its earlier one's slot. Each slot holds the
// sequence's upper half too, so that the bytes at an earlier place are read again only when they
// are likely the same. Counting stops once it passes enough.
std::size_t repeatedbytes(std::span<const unsigned char> data, std::size_t enough) {
  constexpr unsigned hashbits = 15;
  struct noted {
    std::uint32_t place = 0;  // place + 1, 0 for none
    std::uint32_t upper = 0;
  };
  std::vector<noted> seen(std::size_t{1} << hashbits);
  auto hash = [](std::uint64_t v) {
    return static_cast<std::size_t>((v * 0x9e3779b97f4a7c15ULL) >> (64 - hashbits));
  };
  const unsigned char* base = data.data();
  std::size_t repeated = 0;
  for (std::size_t at = 0; at + 8 + 3 <= data.size(); at += 4) {
    std::uint64_t v = load8(base + at);
    std::size_t h = hash(v);
    const noted earlier = seen[h];
    if (earlier.place != 0 && earlier.upper == static_cast<std::uint32_t>(v >> 32) &&
        at - (earlier.place - 1) <= window && load8(base + earlier.place - 1) == v) {
      repeated += 4;
      if (repeated > enough) return repeated;
    }
    seen[h] = {static_cast<std::uint32_t>(at + 1), static_cast<std::uint32_t>(v >> 32)};
    for (std::size_t i = 1; i < 4; ++i) {
      std::uint64_t w = load8(base + at + i);
      seen[hash(w)] = {static_cast<std::uint32_t>(at + i + 1), static_cast<std::uint32_t>(w >> 32)};
    }
  }
  return repeated;
}

}  // namespace

bool looksincompressible(std::span<const unsigned char> data) {
  if (data.size() < incompressiblecheckfrom) return false;
  for (std::size_t at = 0; at < data.size(); at += stretch) {
    // A short end is counted with the stretch before it.
    std::size_t length = data.size() - at < 2 * stretch ? data.size() - at : stretch;
    if (bitsperbyte(data.subspan(at, length)) < leastbits) return false;
    if (length != stretch) break;
  }
  std::size_t enough = data.size() / 1024 * repeatsper1024;
  return repeatedbytes(data, enough) <= enough;
}

bool lowentropy(std::span<const unsigned char> data) {
  if (data.size() < incompressiblecheckfrom) return false;
  // The first 1 KB of every 4 tells as well as all of them would.
  constexpr std::size_t sample = 1024, every = 4 * sample;
  std::array<std::uint32_t, 256> counts{};
  std::size_t counted = 0;
  for (std::size_t at = 0; at < data.size(); at += every) {
    auto part = data.subspan(at, std::min(sample, data.size() - at));
    auto some = bytecounts(part);
    for (std::size_t v = 0; v < 256; ++v) counts[v] += some[v];
    counted += part.size();
  }
  return bitsperbyte(counts, static_cast<double>(counted)) < lowentropybits;
}

}  // namespace zipfile
