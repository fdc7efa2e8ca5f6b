#pragma once
// Files on the host: a move-only handle, reads and full-transfer writes, lengths, DOS time stamps
// and non-blocking byte-range locks. Every name given here is a DOS path (see dospath.h). Each
// call that can fail gives its value or the errno code of the failure (result.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/filefacts.h"
#include "host/result.h"

namespace host {

// Owns one open file descriptor; closes it when destroyed.
class file {
 public:
  file() = default;
  explicit file(int fd) : fd_(fd) {}
  ~file();
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  bool isopen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Gives the descriptor up to the caller, who closes it; the handle is then closed.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Read and write, denying nothing to other processes; never created, never truncated. A folder
// of the name is refused (EISDIR) by every open here: DOS opens only files.
result<file> opensharedrw(std::string_view dospath);
// Read and write, shared like the above, created empty when missing.
result<file> opensharedrwcreate(std::string_view dospath);
// Read only; the second form also gives the opened file's facts, from the same look at it, and
// never waits for a write lease that another process holds on the file: it fails with
// EWOULDBLOCK instead (the holder, a file server for one, is still writing the file).
result<file> openreadonly(std::string_view dospath);
result<file> openreadonly(std::string_view dospath, filefacts& facts);
// The same opens for a name in a host folder that mapdospath gave (see mapnamein), for a caller
// that opens many names in one folder: the folder is not looked up again each time.
result<file> opensharedrwin(const std::string& hostfolder, std::string_view name);
result<file> opensharedrwcreatein(const std::string& hostfolder, std::string_view name);
result<file> openreadonlyin(const std::string& hostfolder, std::string_view name);

// The facts of an open file, whatever names it has now (the looks by name are in filefacts.h).
// EBADF when the handle is not open.
result<filefacts> factsof(const file& f);

// Reads up to buffer.size() bytes at offset, retrying EINTR; fewer only at the end of the file.
// Returns the count.
result<std::size_t> readat(const file& f, std::uint64_t offset, std::span<std::byte> buffer);
// Writes all of data at offset.
status writeat(const file& f, std::uint64_t offset, std::span<const std::byte> data);
status truncateto(const file& f, std::uint64_t length);
// Gives length bytes at offset their storage without changing the file's length, so that a write
// there later cannot fail for want of space: ENOSPC or EDQUOT when there is no room. Success as
// well where the file system cannot reserve ahead, and the write then reports for itself.
status reserveregion(const file& f, std::uint64_t offset, std::uint64_t length);

result<std::uint64_t> filelength(const file& f);

result<dosstamp> filestamp(const file& f);

// Non-blocking open-file-description locks (F_OFD_SETLK) over exactly the bytes given, so a lock
// belongs to this handle alone and another handle, in this process or another, is refused
// (EAGAIN).
status lockregion(const file& f, std::uint64_t offset, std::uint64_t length);
status unlockregion(const file& f, std::uint64_t offset, std::uint64_t length);

}  // namespace host
