// Bytes judged incompressible are those that deflate cannot shrink, held against libdeflate at the
// writer's level: noise, and noise that repeats only beyond deflate's reach, are judged so; text,
// short bytes, noise with a stretch of text, with few byte values, or with repeats within reach
// are deflated. Low-entropy bytes are told from text, programs and noise.

#include "zip/incompressible.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>
#include <vector>

#include "tests/support/randombytes.h"

namespace {

using testsupport::randombytes;

std::span<const unsigned char> bytesof(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// What libdeflate at the writer's level 6 makes of the bytes, in bytes.
std::size_t deflated(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(c, data.size()));
  std::size_t packed =
      libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return packed;
}

std::string words(std::size_t length) {
  std::string text;
  for (int i = 0; text.size() < length; ++i)
    text += "the board keeps file number " + std::to_string(i * 7919 % 1000) + " for callers\r\n";
  text.resize(length);
  return text;
}

TEST(Incompressible, OnlyBytesThatDeflateCannotShrinkAreJudgedSo) {
  const std::size_t k = 1024;
  std::string noise = randombytes(256 * k, 1);
  // Noise with a stretch of text in it, or one of its pieces repeated 20 KB later.
  std::string withtext = noise;
  withtext.replace(100 * k, 3 * k, words(3 * k));
  std::string repeatednear = noise;
  repeatednear.replace(120 * k, 2 * k, noise.substr(100 * k, 2 * k));
  // A piece repeated beyond the 32 KB deflate looks back over gains nothing.
  std::string repeatedfar = noise;
  repeatedfar.replace(200 * k, 2 * k, noise.substr(100 * k, 2 * k));
  // Random bytes of 16 values: no repeats worth pointing at, but half the bits.
  std::string fewvalues = noise;
  for (char& c : fewvalues) c = static_cast<char>(c & 0x0f);
  struct judged {
    const char* what;
    std::string data;
    bool incompressible;
  };
  const std::vector<judged> cases{
      {"noise", noise, true},
      {"noise of the least length checked", randombytes(zipfile::incompressiblecheckfrom, 2), true},
      {"noise just shorter", randombytes(zipfile::incompressiblecheckfrom - 1, 3), false},
      {"noise whose end is shorter than a stretch", randombytes(100 * k + 5, 4), true},
      {"noise with a piece repeated beyond reach", repeatedfar, true},
      {"text", words(256 * k), false},
      {"noise with a stretch of text", withtext, false},
      {"noise with a piece repeated within reach", repeatednear, false},
      {"noise of few byte values", fewvalues, false},
      {"zeros", std::string(64 * k, '\0'), false},
  };
  for (const judged& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zipfile::looksincompressible(bytesof(c.data)), c.incompressible);
    std::size_t packed = deflated(c.data);
    if (c.incompressible) {
      EXPECT_GT(packed * 1000, c.data.size() * 995) << "deflate shrinks it by half a percent";
    } else if (c.data.size() >= zipfile::incompressiblecheckfrom && c.data != noise) {
      EXPECT_LT(packed * 1000, c.data.size() * 995) << "deflate gains by it";
    }
  }
}

// Runs of a few values with some noise, as the pixels of a picture of few colours are.
std::string picture(std::size_t length) {
  std::string noise = randombytes(length, 21);
  std::string bytes(length, '\0');
  char colour = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto r = static_cast<unsigned char>(noise[i]);
    if (r % 16 == 0) colour = static_cast<char>(r % 5);
    bytes[i] = static_cast<char>(colour + (r % 7 == 0 ? 1 : 0));
  }
  return bytes;
}

// Bytes as a program's: a third zeros, the rest short sequences from a table, some literal.
std::string program(std::size_t length) {
  std::string noise = randombytes(length * 2, 22);
  std::vector<std::string> snippets;
  for (std::size_t i = 0; i < 512; ++i) snippets.push_back(noise.substr(i * 7, 3 + i % 6));
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < length; ++i) {
    auto r = static_cast<unsigned char>(noise[4096 + i]);
    if (r % 3 == 0) {
      bytes += '\0';
    } else {
      bytes += snippets[(r * 31 + i) % snippets.size()];
    }
  }
  bytes.resize(length);
  return bytes;
}

TEST(LowEntropy, BytesOfFewValuesInLopsidedCountsAreToldFromTextProgramsAndNoise) {
  const std::size_t k = 1024;
  std::string fewvalues = randombytes(200 * k, 23);
  for (char& c : fewvalues) c = static_cast<char>(c & 0x03);  // two bits a byte
  struct told {
    const char* what;
    std::string data;
    bool low;
  };
  const std::vector<told> cases{
      {"a picture of few colours", picture(200 * k), true},
      {"noise of four values", fewvalues, true},
      {"zeros", std::string(64 * k, '\0'), true},
      {"a short picture", picture(zipfile::incompressiblecheckfrom - 1), false},
      {"text", words(200 * k), false},
      {"a program", program(200 * k), false},
      {"noise", randombytes(200 * k, 24), false},
  };
  for (const told& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zipfile::lowentropy(bytesof(c.data)), c.low);
  }
}

}  // namespace
