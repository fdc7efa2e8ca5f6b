// Deflating one block of a ZIP member as a stream of its own (why in zipwriter.h).
#include "zip/blockdeflater.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace zipfile {

namespace {

constexpr int deflatelevel = 6;  // as pkzip asks of libzip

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

}  // namespace

// Kept from block to block: the compressor and its tables, the inflater and its window.
struct blockdeflater::state {
  libdeflate_compressor* compressor = nullptr;
  z_stream inflater{};
  bool inflating = false;
  std::vector<unsigned char> scratch = std::vector<unsigned char>(64 * 1024);
};

blockdeflater::blockdeflater() : state_(std::make_unique<state>()) {
  state_->compressor = libdeflate_alloc_compressor(deflatelevel);
  state_->inflating = inflateInit2(&state_->inflater, -15) == Z_OK;
}

blockdeflater::~blockdeflater() {
  if (state_->compressor != nullptr) libdeflate_free_compressor(state_->compressor);
  if (state_->inflating) inflateEnd(&state_->inflater);
}

bool blockdeflater::ready() const { return state_->compressor != nullptr && state_->inflating; }

std::size_t blockdeflater::deflate(std::span<const unsigned char> data, bool last,
                                   std::vector<unsigned char>& out) {
  std::size_t room =
      libdeflate_deflate_compress_bound(state_->compressor, data.size()) + 1 + storedmarker.size();
  if (out.size() < room) out.resize(room);
  std::size_t packed = libdeflate_deflate_compress(state_->compressor, data.data(), data.size(),
                                                   out.data(), out.size());
  if (packed == 0) return 0;
  if (!last && !continuestream(state_->inflater, out, packed, data.size(), state_->scratch))
    return 0;
  return packed;
}

}  // namespace zipfile
