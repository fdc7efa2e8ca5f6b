#pragma once
// Reproducible incompressible bytes from a seed, header-only so the benchmarks can use it without
// the test libraries.

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// xorshift64: the same seed gives the same bytes on every run.
inline std::string randombytes(std::size_t length, std::uint64_t seed) {
  std::string data(length, '\0');
  std::uint64_t state = seed | 1;
  for (auto& c : data) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return data;
}

}  // namespace testsupport
