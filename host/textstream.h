#pragma once
// DOS text streams: every carriage return is dropped on reading and a Ctrl-Z ends the stream.
// Offsets are raw byte positions in the file, so a character can be written back where a line
// began (a marker) and reading goes on from there. The files read so (FILES.BBS, tickets) lie in
// a folder that strangers write: each is opened as a plain file (plainfile.h) and read no further
// than the length it had when it was opened, so neither a device, a FIFO nor a file that grows
// as it is read ever holds a run.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/file.h"
#include "host/plainfile.h"
#include "host/result.h"

namespace host {

class textstream {
 public:
  // "r" (forupdate false) or "r+" (forupdate true); the file must exist and is not truncated.
  // Fails as openplain does: ELOOP for a link, EMLINK for a second name, EINVAL or EISDIR for
  // what is no ordinary file.
  static result<textstream> open(std::string_view dospath, bool forupdate);
  // A read-only stream over a plain file already open, through a descriptor of its own.
  static result<textstream> over(const plainfile& f);

  // Like fgets with a buffer of maxchars + 1: reads characters (carriage returns dropped, not
  // counted) up to and including a line feed, or until maxchars characters have been read.
  // Returns false, with line empty, at the end of the stream (end of file or Ctrl-Z) or on error:
  // as with fgets, a read that fails ends the stream, and its reader has nothing more to do.
  bool readline(std::string& line, std::size_t maxchars);

  // Whether every read so far reached the file: a readline that returned false at an error, not
  // at the end, leaves its reason here.
  status readstate() const { return readstate_; }

  // Raw byte offset of the next unread byte: where the next readline starts.
  std::uint64_t tell() const { return position_; }

  // Writes one character at a raw offset and makes that offset the reading position, so the
  // line that starts there is read again. EBADF when the stream was opened read-only.
  status writecharat(std::uint64_t offset, char c);
  // Writes one character at a raw offset and reads on where reading was.
  status placecharat(std::uint64_t offset, char c);

  // Another stream over the same open file, read-only, that reads on from this one's position with
  // a position of its own: for looking ahead in a list while it is worked through.
  result<textstream> reader() const;

  void close();
  bool isopen() const { return handle_.isopen(); }
  // The open file, for telling it apart from others by identity.
  const file& handle() const { return handle_; }

 private:
  bool fill();

  file handle_;
  bool forupdate_ = false;
  status readstate_;
  bool ended_ = false;          // a Ctrl-Z was reached
  std::uint64_t position_ = 0;  // raw offset of the next unread byte
  std::uint64_t limit_ = 0;     // the file's length when it was opened: nothing past it is read
  // Raw bytes from bufferstart_: buffered_ of a block that is allocated once and never cleared
  // (clearing 64 KB for every ticket a run reads was a measurable cost).
  std::unique_ptr<char[]> block_;
  std::size_t buffered_ = 0;
  std::uint64_t bufferstart_ = 0;
};

}  // namespace host
