#pragma once
// The classes of file calls that the fault tracer counts and fails, and the fault each class meets
// on a failing, full or read-only disk, as the fault-injection test gives them.

#include <cerrno>
#include <optional>
#include <string_view>

namespace faults {

enum class callclass {
  writes,      // write, pwrite64, writev, pwritev, pwritev2; copy_file_range, sendfile (target)
  fallocates,  // fallocate
  syncs,       // fsync, fdatasync, sync_file_range, syncfs
  reads,       // read, pread64, readv, preadv, preadv2; copy_file_range, sendfile (source)
  dirreads,    // getdents, getdents64
  writeopens,  // open, openat, openat2 with O_WRONLY, O_RDWR, O_CREAT or O_TRUNC; creat
  renames,     // rename, renameat, renameat2; link, linkat (a name moved or added)
  unlinks,     // unlink, unlinkat, rmdir
  mkdirs,      // mkdir, mkdirat
  readopens,   // open, openat, openat2 for reading only (folders too)
};
inline constexpr int classcount = 10;

inline constexpr std::string_view classnames[classcount] = {
    "writes",     "fallocates", "syncs",   "reads",  "dirreads",
    "writeopens", "renames",    "unlinks", "mkdirs", "readopens"};

inline std::string_view nameof(callclass c) { return classnames[static_cast<int>(c)]; }

inline std::optional<callclass> classnamed(std::string_view name) {
  for (int i = 0; i < classcount; ++i)
    if (classnames[i] == name) return static_cast<callclass>(i);
  return std::nullopt;
}

// The errors the tracer can give, by name.
struct errorname {
  std::string_view name;
  int error;
};
inline constexpr errorname errornames[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},
                                           {"EROFS", EROFS},   {"EACCES", EACCES},
                                           {"EDQUOT", EDQUOT}, {"EPERM", EPERM}};

inline std::optional<int> errornamed(std::string_view name) {
  for (const auto& e : errornames)
    if (e.name == name) return e.error;
  return std::nullopt;
}

// What each class meets: a full disk fails writes, fallocate and syncs with ENOSPC; a failing
// one reads, directory reads and syncs with EIO; a read-only folder fails opens for writing,
// renames, unlinks and mkdirs with EROFS; a file the run may not read, its open with EACCES.
struct fault {
  callclass what;
  std::string_view error;
};
inline constexpr fault diskfaults[] = {
    {callclass::writes, "ENOSPC"},    {callclass::fallocates, "ENOSPC"},
    {callclass::syncs, "ENOSPC"},     {callclass::reads, "EIO"},
    {callclass::dirreads, "EIO"},     {callclass::syncs, "EIO"},
    {callclass::writeopens, "EROFS"}, {callclass::renames, "EROFS"},
    {callclass::unlinks, "EROFS"},    {callclass::mkdirs, "EROFS"},
    {callclass::readopens, "EACCES"},
};

}  // namespace faults
