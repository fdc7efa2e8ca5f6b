// Reading an archive's headers through a window of the file.
#include "archive/bytereader.h"

#include <algorithm>

namespace archive {

namespace {

constexpr std::size_t windowsize = 16 * 1024;

}  // namespace

bool bytereader::fill(std::uint64_t offset, std::size_t length) {
  // Comparing differences avoids overflow in offset + length; the first two tests keep the
  // subtractions from wrapping.
  if (offset >= windowat_ && offset - windowat_ <= window_.size() &&
      length <= window_.size() - (offset - windowat_)) {
    return true;
  }
  window_.resize(std::max(windowsize, length));
  auto got = read_(offset, window_);
  if (!got) {
    error_ = true;
    window_.clear();
    return false;
  }
  // A short read shrinks the window, so the length test below fails past the end of the file.
  window_.resize(*got);
  windowat_ = offset;
  return length <= window_.size();
}

bool bytereader::get(std::uint64_t offset, std::size_t length, std::vector<std::byte>& into) {
  if (!fill(offset, length)) return false;
  auto from = window_.begin() + static_cast<std::ptrdiff_t>(offset - windowat_);
  into.assign(from, from + static_cast<std::ptrdiff_t>(length));
  return true;
}

// fill runs first because it sets error_; that flag is never cleared, so after one failed read
// this is false at every offset.
bool bytereader::atend(std::uint64_t offset) { return !fill(offset, 1) && !error_; }

}  // namespace archive
