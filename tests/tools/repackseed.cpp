// repackseed DIR SEED [SHAPE]: writes the members of one archive for the repack benchmark, of one
// of two shapes. "programs" (the default), as programs were shipped: a folder DOCS with a read-me
// and a manual (CR LF text), a program (binary that compresses about as an executable does) and a
// data file that does not compress. "uploads", as a board's uploads come, larger and with a member
// that deflate finds hard: a text of 400 KB in a folder, 200 KB of random bytes and 200 KB of
// low-entropy data (a picture of few colours with noise, which offers short matches everywhere).
// The same seed gives the same bytes on every machine; different seeds give different files of the
// same sizes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/randombytes.h"

namespace {

namespace fs = std::filesystem;

class generator {
 public:
  explicit generator(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL | 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Small values far more often than large: word and snippet choice skewed as real use is.
  std::size_t skewed(std::size_t n) {
    std::size_t a = below(n);
    return a == 0 ? 0 : below(a + 1);
  }

 private:
  std::uint64_t state_;
};

// Prose: words of English letters from a vocabulary of a few thousand, the common ones far
// more often (as in any manual), in sentences and paragraphs, lines wrapped at 72 with CR LF.
class prose {
 public:
  explicit prose(generator& g) : g_(g) {
    // Letters about as often as in English text.
    constexpr std::string_view letters =
        "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummmwwff"
        "ggyyppbbvk";
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      for (std::size_t n = 2 + g_.skewed(9) + g_.below(2); n > 0; --n)
        w += letters[g_.below(letters.size())];
      vocabulary_.emplace_back(std::move(w));
    }
  }

  std::string text(std::size_t length) {
    std::string out;
    out.reserve(length + 100);
    std::size_t line = 0;
    auto put = [&](const std::string& w) {
      if (line > 0 && line + w.size() + 1 > 72) {
        out += "\r\n";
        line = 0;
      } else if (line > 0) {
        out += ' ';
        ++line;
      }
      out += w;
      line += w.size();
    };
    while (out.size() < length) {
      for (std::size_t sentences = 2 + g_.below(6); sentences > 0; --sentences) {
        std::size_t count = 4 + g_.below(16);
        for (std::size_t i = 0; i < count; ++i) {
          std::string w = vocabulary_[g_.skewed(g_.skewed(vocabulary_.size()) + 1)];
          if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
          if (i + 1 == count) {
            w += '.';
          } else if (g_.below(8) == 0) {
            w += ',';
          }
          put(w);
        }
      }
      out += "\r\n\r\n";
      line = 0;
    }
    out.resize(length);
    return out;
  }

 private:
  generator& g_;
  std::vector<std::string> vocabulary_;
};

// Code-like bytes: instruction-like snippets from a table of a few thousand, the common ones far
// more often, with literal bytes between them; a third of all bytes are zeros, as in the
// immediates and addresses of real programs, which gives deflate the long match chains it meets
// there.
std::string binary(generator& g, std::size_t length) {
  auto byte = [&] { return g.below(3) == 0 ? '\0' : static_cast<char>(g.next() >> 56); };
  std::vector<std::string> snippets(2048);
  for (auto& snippet : snippets) {
    for (std::size_t n = 3 + g.below(6); n > 0; --n) snippet += byte();
  }
  std::string out;
  out.reserve(length + 16);
  while (out.size() < length) {
    if (g.below(4) == 0) {
      out += byte();
    } else {
      out += snippets[g.skewed(snippets.size())];
    }
  }
  out.resize(length);
  return out;
}

// A bitmap of a few colours in runs along each line, each pixel a little off now and then: the
// bytes of a scanned page or a simple picture, about 1.7 bits a byte, with matches of a few bytes
// everywhere and few long ones.
std::string lowentropy(generator& g, std::size_t length) {
  constexpr std::size_t width = 320;
  std::string out;
  out.reserve(length + width);
  char colour = 0;
  while (out.size() < length) {
    for (std::size_t x = 0; x < width; ++x) {
      if (g.below(12) == 0) colour = static_cast<char>(g.skewed(8));
      char pixel = colour;
      if (g.below(5) == 0) pixel = static_cast<char>(pixel + 1 + g.below(2));
      out += pixel;
    }
  }
  out.resize(length);
  return out;
}

bool put(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view shape = argc == 4 ? argv[3] : "programs";
  if ((argc != 3 && argc != 4) || (shape != "programs" && shape != "uploads")) {
    std::fprintf(stderr, "usage: repackseed DIR SEED [programs|uploads]\n");
    return 2;
  }
  fs::path dir = argv[1];
  std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  generator g(seed);
  std::error_code ec;
  fs::create_directories(dir / "DOCS", ec);
  prose words(g);
  if (shape == "uploads") {
    bool ok = !ec && put(dir / "DOCS" / "GUIDE.TXT", words.text(400 * 1024)) &&
              put(dir / "SAMPLES.DAT", testsupport::randombytes(200 * 1024, g.next())) &&
              put(dir / "PICTURE.BMP", lowentropy(g, 200 * 1024));
    if (!ok) {
      std::fprintf(stderr, "repackseed: cannot write the members in %s\n", argv[1]);
      return 1;
    }
    return 0;
  }
  bool ok = !ec && put(dir / "DOCS" / "README.TXT", words.text(24 * 1024)) &&
            put(dir / "DOCS" / "MANUAL.TXT", words.text(240 * 1024)) &&
            put(dir / "PROGRAM.EXE", binary(g, 260 * 1024)) &&
            put(dir / "SOUNDS.DAT", testsupport::randombytes(64 * 1024, g.next()));
  if (!ok) {
    std::fprintf(stderr, "repackseed: cannot write the members in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
