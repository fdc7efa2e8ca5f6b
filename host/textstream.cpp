// DOS text streams over raw byte offsets, read in large blocks.
#include "host/textstream.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <span>

namespace host {

namespace {

constexpr std::size_t blocksize = 64 * 1024;
constexpr char ctrlz = 0x1A;

}  // namespace

result<textstream> textstream::open(std::string_view dospath, bool forupdate) {
  result<plainfile> opened = openplain(dospath, forupdate);
  if (!opened) return failure{opened.error()};
  textstream stream;
  stream.handle_ = std::move(opened->handle);
  stream.forupdate_ = forupdate;
  stream.limit_ = opened->facts.length;
  return stream;
}

result<textstream> textstream::over(const plainfile& f) {
  if (!f.handle.isopen()) return failure{EBADF};
  // The duplicate has its own lifetime, so closing either stream or the plainfile leaves the other
  // usable. forupdate_ stays false, which makes both write methods fail with EBADF.
  int fd = ::fcntl(f.handle.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lasterror();
  textstream stream;
  stream.handle_ = file(fd);
  stream.limit_ = f.facts.length;
  return stream;
}

result<textstream> textstream::reader() const {
  if (!isopen()) return failure{EBADF};
  int fd = ::fcntl(handle_.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lasterror();
  textstream stream;
  stream.handle_ = file(fd);
  // Only the place is copied, not the block: the new stream fills its own at its first read, and
  // neither stream's later reads move the other.
  stream.position_ = position_;
  stream.ended_ = ended_;
  stream.limit_ = limit_;
  return stream;
}

// Loads the block that starts at the reading position; false at the end of the file.
bool textstream::fill() {
  if (!block_) block_.reset(new char[blocksize]);
  bufferstart_ = position_;
  // Emptied before the limit check, so that after a false return readline cannot take old bytes
  // for the new position.
  buffered_ = 0;
  if (position_ >= limit_) return false;
  // With a limit of 70000 and the position at 65536, this asks for the last 4464 bytes.
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(blocksize, limit_ - position_));
  result<std::size_t> count =
      readat(handle_, position_, std::as_writable_bytes(std::span<char>(block_.get(), want)));
  // A failed read counts as no bytes, so readline sees an end; only readstate_ tells the two
  // apart.
  buffered_ = count.value_or(0);
  if (!count) readstate_ = failure{count.error()};
  return buffered_ != 0;
}

bool textstream::readline(std::string& line, std::size_t maxchars) {
  line.clear();
  if (!isopen() || ended_ || maxchars == 0) return false;
  while (line.size() < maxchars) {
    // Both bounds are needed, since writecharat can move the position back before the block.
    if (position_ < bufferstart_ || position_ >= bufferstart_ + buffered_) {
      if (!fill()) break;
    }
    char c = block_[static_cast<std::size_t>(position_ - bufferstart_)];
    if (c == ctrlz) {
      // The Ctrl-Z stays unread: the stream ends there until a write moves the position.
      ended_ = true;
      break;
    }
    ++position_;
    // Passed over but not counted: "A", CR, LF with maxchars 2 gives "A" and LF, and moves the
    // position by 3.
    if (c == '\r') continue;
    line += c;
    if (c == '\n') break;
  }
  // A last line without a line feed still returns true; the next call returns false.
  return !line.empty();
}

status textstream::writecharat(std::uint64_t offset, char c) {
  if (status written = placecharat(offset, c); !written) return written;
  position_ = offset;
  ended_ = false;
  return {};
}

status textstream::placecharat(std::uint64_t offset, char c) {
  if (!isopen() || !forupdate_) return failure{EBADF};
  std::byte byte{static_cast<unsigned char>(c)};
  if (status written = writeat(handle_, offset, std::span<const std::byte>(&byte, 1)); !written)
    return written;
  // Keeps the loaded block in step with the file, or a line read again would show the old
  // character.
  if (offset >= bufferstart_ && offset < bufferstart_ + buffered_) {
    block_[static_cast<std::size_t>(offset - bufferstart_)] = c;
  }
  return {};
}

// readstate_ is kept, so the reason for a failed read can still be asked for afterwards.
void textstream::close() {
  handle_.close();
  buffered_ = 0;
  bufferstart_ = 0;
  position_ = 0;
  ended_ = false;
}

}  // namespace host
