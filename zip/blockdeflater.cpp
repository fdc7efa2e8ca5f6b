// Deflating one block of a ZIP member as a stream of its own (why in zipwriter.h).
#include "zip/blockdeflater.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "zip/incompressible.h"

namespace zipfile {

namespace {

constexpr int deflatelevel = 6;  // as pkzip asks of libzip
// For low-entropy bytes, which level 6 searches longest for little (incompressible.h).
constexpr int lowentropylevel = 5;

// The empty stored block that a sync flush ends with: it brings a stream to a byte boundary
// without ending it.
constexpr std::array<unsigned char, 4> storedmarker{0x00, 0x00, 0xff, 0xff};

// Finds the final block of a whole deflate stream of length bytes of data by inflating it block
// by block, as zlib's gzjoin does, and makes it not final: its last-block bit is cleared and an
// empty stored block follows it, so the stream goes on at the next byte boundary. False when the
// stream does not inflate to its end and to that many bytes.
bool continuestream(z_stream& z, std::vector<unsigned char>& out, std::size_t& packed,
                    std::size_t length, std::vector<unsigned char>& scratch) {
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(packed);
  std::size_t header = 0;  // bit position of the header of the block being inflated
  int unused = -1;         // bits after the end of the final block, in its last byte
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    int rc = inflate(&z, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return false;
    // At the end of a block: the next block's header follows, or after the last block its
    // padding (the end of the stream reports no bits).
    if ((z.data_type & 128) != 0) {
      int bits = z.data_type & 7;
      if ((z.data_type & 64) != 0) {
        unused = bits;
      } else {
        header =
            static_cast<std::size_t>(z.next_in - out.data()) * 8 - static_cast<std::size_t>(bits);
      }
    }
  }
  if (unused < 0 || z.avail_in != 0 || z.total_out != length) return false;
  out[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
  // Three zero bits after the final block make the stored block's header; fewer need a byte more.
  if (unused < 3) out[packed++] = 0;
  std::copy(storedmarker.begin(), storedmarker.end(),
            out.begin() + static_cast<std::ptrdiff_t>(packed));
  packed += storedmarker.size();
  return true;
}

// Bytes that deflate cannot shrink as stored blocks of the deflate format, the last one final when
// the stream ends with them: a stored block starts on a byte boundary and ends on one, so they go
// on from the stream before and into the next block's as a deflated block made to go on does.
std::size_t storedblocks(std::span<const unsigned char> data, bool last,
                         std::vector<unsigned char>& out) {
  constexpr std::size_t longest = 0xffff;
  std::size_t count = std::max<std::size_t>(1, (data.size() + longest - 1) / longest);
  if (out.size() < data.size() + 5 * count) out.resize(data.size() + 5 * count);
  std::size_t packed = 0;
  for (std::size_t at = 0, i = 0; i < count; ++i) {
    std::size_t length = std::min(longest, data.size() - at);
    auto n = static_cast<std::uint16_t>(length);
    out[packed++] = last && i + 1 == count ? 1 : 0;  // final bit, then type 00: stored
    out[packed++] = static_cast<unsigned char>(n & 0xff);
    out[packed++] = static_cast<unsigned char>(n >> 8);
    out[packed++] = static_cast<unsigned char>(~n & 0xff);
    out[packed++] = static_cast<unsigned char>((~n >> 8) & 0xff);
    if (length != 0) std::memcpy(out.data() + packed, data.data() + at, length);
    packed += length;
    at += length;
  }
  return packed;
}

}  // namespace

// Kept from block to block: the compressors and their tables, the inflater and its window.
struct blockdeflater::state {
  libdeflate_compressor* compressor = nullptr;
  libdeflate_compressor* lowentropycompressor = nullptr;
  z_stream inflater{};
  bool inflating = false;
  std::vector<unsigned char> scratch = std::vector<unsigned char>(64 * 1024);
};

blockdeflater::blockdeflater() : state_(std::make_unique<state>()) {
  state_->compressor = libdeflate_alloc_compressor(deflatelevel);
  state_->lowentropycompressor = libdeflate_alloc_compressor(lowentropylevel);
  state_->inflating = inflateInit2(&state_->inflater, -15) == Z_OK;
}

blockdeflater::~blockdeflater() {
  if (state_->compressor != nullptr) libdeflate_free_compressor(state_->compressor);
  if (state_->lowentropycompressor != nullptr)
    libdeflate_free_compressor(state_->lowentropycompressor);
  if (state_->inflating) inflateEnd(&state_->inflater);
}

bool blockdeflater::ready() const {
  return state_->compressor != nullptr && state_->lowentropycompressor != nullptr &&
         state_->inflating;
}

std::size_t blockdeflater::deflate(std::span<const unsigned char> data, bool last,
                                   std::vector<unsigned char>& out) {
  if (looksincompressible(data)) return storedblocks(data, last, out);
  libdeflate_compressor* compressor =
      lowentropy(data) ? state_->lowentropycompressor : state_->compressor;
  std::size_t room =
      libdeflate_deflate_compress_bound(compressor, data.size()) + 1 + storedmarker.size();
  if (out.size() < room) out.resize(room);
  std::size_t packed =
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  if (packed == 0) return 0;
  if (!last && !continuestream(state_->inflater, out, packed, data.size(), state_->scratch))
    return 0;
  return packed;
}

}  // namespace zipfile
