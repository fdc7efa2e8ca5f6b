#pragma once
// The change log of the power-cut file system: every change the kernel passed to it, in the order
// it passed them, as the file system daemon writes it and the tests read it back.
//
// One record per change, each written with one write(2) before the change is answered, so the
// log is whole and in order when the program that made the changes has exited. A record, all
// integers little-endian:
//   offset width  field
//        0     4  record length, this field included
//        4     1  kind (changekind)
//        5     8  ino     the backing file's inode number (the changed file, or the new one)
//       13     8  offset  write: where the bytes went; truncate: the new length
//       21     4  mode    st_mode after create, mkdir, symlink, setattr, fsync, fdatasync
//       25     4  flags   rename: renameat2 flags; setattr: which of mode, owner, times
//       29     4  uid     the owner, after the same changes
//       33     4  gid
//       37     8  mtime   the modification time after them: seconds, then nanoseconds
//       45     4  mtimensec
//       49     4  length of path
//       53     4  length of path2
//       57     4  length of data
//       61        path, path2, data
// Paths are as the mount sees them, from its root ("/intake/FILES.BBS").

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace crash {

enum class changekind : std::uint8_t {
  create = 1,  // path: a new file (open with O_CREAT, mknod)
  mkdir,       // path: a new folder
  symlink,     // path: a new symbolic link; data: its target
  link,        // path: the existing name, path2: the new name
  rename,      // path: from, path2: to (flags: RENAME_NOREPLACE, RENAME_EXCHANGE)
  unlink,      // path
  rmdir,       // path
  write,       // ino; offset; data: the bytes written
  truncate,    // ino; offset: the new length
  setattr,     // ino; flags: setmode, setowner, settimes
  fsync,       // ino: a file's data and attributes; mode, uid, gid, mtime: its attributes then
  fdatasync,   // ino: a file's data; attributes as for fsync
  fsyncdir,    // ino, path: a folder's entries
};

// setattr's flags.
inline constexpr std::uint32_t setmode = 1, setowner = 2, settimes = 4;

struct change {
  changekind kind = changekind::create;
  std::uint64_t ino = 0;
  std::int64_t offset = 0;
  std::uint32_t mode = 0;
  std::uint32_t flags = 0;
  std::uint32_t uid = 0, gid = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtimensec = 0;
  std::string path, path2, data;
};

std::string encode(const change& c);
// Every record of a log file; throws std::runtime_error on a torn or unknown record.
std::vector<change> readlog(const std::filesystem::path& log);
// One line for a reader: "write /intake/A.ZIP 4096 bytes at 0".
std::string describe(const change& c);

}  // namespace crash
