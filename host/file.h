#pragma once
// Files on the host: a move-only handle, reads and full-transfer writes, lengths, DOS time stamps
// and non-blocking byte-range locks. Every name given here is a DOS path (see dospath.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

 private:
  int fd_ = -1;
};

// The two words of a DOS time stamp, from the file's modification time in local time.
// Dates before 1980 clamp to 1980-01-01 00:00:00, dates past 2107 to 2107-12-31 23:59:58.
struct dosstamp {
  std::uint16_t time = 0;  // seconds/2 in bits 0-4, minutes 5-10, hours 11-15
  std::uint16_t date = 0;  // day in bits 0-4, month 5-8, years since 1980 9-15
  bool operator==(const dosstamp&) const = default;
};

// Which file a name or a handle stands for: a rename over a name makes it another file.
struct fileidentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const fileidentity&) const = default;
};

// What one look at a file tells, taken together: its length, its DOS time stamp, which file it
// is, and the host's own times to the nanosecond, by which a file still being written shows.
struct filefacts {
  std::uint64_t length = 0;
  dosstamp stamp;
  fileidentity identity;
  std::int64_t modified = 0;    // modification time, nanoseconds since the epoch
  std::int64_t changed = 0;     // status change time, likewise
  std::uint64_t allocated = 0;  // bytes of storage the file holds
  bool regular = false;         // an ordinary file
  bool directory = false;
};

// An entry of a host folder, matched to a name as mapnamein matches it (see dospath.h).
struct folderentry {
  std::string name;  // as it is spelled in the folder
  filefacts facts;   // of what it names, links followed; a dangling link is neither kind
};

// Read and write, denying nothing to other processes; never created, never truncated.
std::optional<file> opensharedrw(std::string_view dospath);
// Read and write, shared like the above, created empty when missing.
std::optional<file> opensharedrwcreate(std::string_view dospath);
// Read only; the second form also gives the opened file's facts, from the same look at it.
std::optional<file> openreadonly(std::string_view dospath);
std::optional<file> openreadonly(std::string_view dospath, filefacts& facts);
// The same opens for a name in a host folder that mapdospath gave (see mapnamein), for a caller
// that opens many names in one folder: the folder is not looked up again each time.
std::optional<file> opensharedrwin(const std::string& hostfolder, std::string_view name);
std::optional<file> opensharedrwcreatein(const std::string& hostfolder, std::string_view name);
std::optional<file> openreadonlyin(const std::string& hostfolder, std::string_view name);

// The facts of an open file; of what a DOS path names now (links followed); of the entry that
// matches a name in a host folder. nullopt when there is nothing (errno tells why).
std::optional<filefacts> factsof(const file& f);
std::optional<filefacts> factsof(std::string_view dospath);
std::optional<folderentry> entryin(const std::string& hostfolder, std::string_view name);

// Reads up to buffer.size() bytes at offset, retrying EINTR; fewer only at the end of the file.
// Returns the count, or nullopt on an error.
std::optional<std::size_t> readat(const file& f, std::uint64_t offset, std::span<std::byte> buffer);
// Writes all of data at offset, or reports false.
bool writeat(const file& f, std::uint64_t offset, std::span<const std::byte> data);
bool truncateto(const file& f, std::uint64_t length);
// Gives length bytes at offset their storage without changing the file's length, so that a write
// there later cannot fail for want of space. False, with errno set, when there is no room; true
// as well where the file system cannot reserve ahead, and the write then reports for itself.
bool reserveregion(const file& f, std::uint64_t offset, std::uint64_t length);
bool syncfile(const file& f);

std::optional<std::uint64_t> filelength(const file& f);

std::optional<dosstamp> filestamp(const file& f);

// Non-blocking open-file-description locks (F_OFD_SETLK) over exactly the bytes given, so a lock
// belongs to this handle alone and another handle, in this process or another, is refused.
bool lockregion(const file& f, std::uint64_t offset, std::uint64_t length);
bool unlockregion(const file& f, std::uint64_t offset, std::uint64_t length);

}  // namespace host
