#pragma once
// Deflating one block of a ZIP member as a raw deflate stream of its own that ends the member's
// data or, made to go on, runs into the next block's (zipwriter.h says why and how).

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace zipfile {

class blockdeflater {
 public:
  blockdeflater();
  ~blockdeflater();
  blockdeflater(const blockdeflater&) = delete;
  blockdeflater& operator=(const blockdeflater&) = delete;

  // False when the compressor or the inflater could not be made.
  bool ready() const;

  // Deflates data into out (grown as needed) and returns the bytes of out used, 0 on a failure:
  // a whole stream for a member's last block, otherwise one that goes on at a byte boundary.
  // Bytes that deflating cannot shrink (incompressible.h) are not deflated but put in stored
  // blocks, which take a few bytes more than the data; low-entropy bytes are deflated at a level
  // that searches less far.
  std::size_t deflate(std::span<const unsigned char> data, bool last,
                      std::vector<unsigned char>& out);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace zipfile
