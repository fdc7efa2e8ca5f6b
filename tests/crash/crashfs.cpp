// crashfs BACKING MOUNTPOINT LOG: the power-cut file system. It passes every call to an empty
// backing folder and appends every change to LOG (tests/crash/changelog.h), so that a test can lay
// out the disk as a power cut after any of them would leave it. It runs single-threaded, so the
// log holds the changes in the order the kernel passed them; entries, attributes and pages are
// not cached in the kernel (timeouts 0, direct I/O, no write-back cache), so every write, truncate
// and sync reaches it. It unmounts itself when it ends, and when it is killed (auto_unmount).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/crash/changelog.h"

namespace {

int backing = -1;  // the backing folder
// The change log. main opens it before FUSE starts, and logchange is the one place that writes to
// it.
int logfd = -1;

// What fi->fh points to for an open file: openwith makes it and onrelease frees it. The inode
// number is kept so that writes and syncs can still be logged after the path has been renamed or
// removed.
struct openfile {
  int fd;
  std::uint64_t ino;
  bool append;
};

// The same fh field holds an openfile for files and a DIR for folders, so a handler must use the
// accessor that matches the call that opened it.
openfile* fileof(const fuse_file_info* fi) { return reinterpret_cast<openfile*>(fi->fh); }
DIR* folderof(const fuse_file_info* fi) { return reinterpret_cast<DIR*>(fi->fh); }

// The backing name of a mount path: "/a/b" is "a/b" below the backing folder, "/" is ".".
const char* rel(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// A change that cannot be logged makes the log untruthful: stop at once, which unmounts.
void logchange(const crash::change& c) {
  const std::string record = crash::encode(c);
  // A short write goes on from the first byte not yet written, and an interrupted one is tried
  // again, so a record is either complete or the process ends.
  for (std::size_t done = 0; done < record.size();) {
    ssize_t n = ::write(logfd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("crashfs: cannot write the change log");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

crash::change changeof(crash::changekind kind, const char* path, std::uint64_t ino = 0) {
  crash::change c;
  c.kind = kind;
  c.ino = ino;
  // libfuse can hand over a null path for an open file whose name is gone. The record then has an
  // empty path, and its inode number alone tells which file it is.
  if (path != nullptr) c.path = path;
  return c;
}

// Returns 0 when the path cannot be looked up, which openwith takes to mean that no such file
// exists. A symbolic link gives its own number, not its target's.
std::uint64_t inoat(const char* path) {
  struct stat st {};
  return ::fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

void noteattributes(crash::change& c, const struct stat& st) {
  c.mode = st.st_mode;
  c.uid = st.st_uid;
  c.gid = st.st_gid;
  c.mtime = st.st_mtim.tv_sec;
  c.mtimensec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

// The attributes after a setattr, for the log; fd < 0 looks the path up.
void logsetattr(const char* path, int fd, std::uint32_t what) {
  struct stat st {};
  // The values are read back after the call rather than taken from its arguments, because chown
  // accepts -1 for an id to leave alone and utimens accepts "now" and "omit". The log gets what
  // the file really ended up with.
  int rc = fd >= 0 ? ::fstat(fd, &st) : ::fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return;
  crash::change c = changeof(crash::changekind::setattr, path, st.st_ino);
  c.flags = what;
  noteattributes(c, st);
  logchange(c);
}

// A new file, folder or link, with the attributes it was made with.
void lognew(crash::changekind kind, const char* path, const char* target = "") {
  struct stat st {};
  // Looking the new name up gives the inode number and the mode the backing file system actually
  // assigned, neither of which the caller knows.
  if (::fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  crash::change c = changeof(kind, path, st.st_ino);
  noteattributes(c, st);
  c.data = target;
  logchange(c);
}

void* oninit(fuse_conn_info* conn, fuse_config* cfg) {
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  // Without these two settings libfuse hands out inode numbers of its own, and the mount would
  // show other numbers than the log records.
  cfg->use_ino = 1;
  cfg->readdir_ino = 1;
  cfg->hard_remove = 1;  // an open file unlinked is gone from its folder at once, as on a disk
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  return nullptr;
}

int ongetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  // An open file is asked through its descriptor, since its path may be null or may lead to
  // another file by now.
  if (fi != nullptr) return ::fstat(fileof(fi)->fd, st) == 0 ? 0 : -errno;
  if (path == nullptr) return -ENOENT;
  return ::fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int onaccess(const char* path, int mask) {
  return ::faccessat(backing, rel(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int onreadlink(const char* path, char* buf, size_t size) {
  // readlinkat writes no terminator and cuts a long target short, so one byte of the buffer is
  // held back for the zero below.
  ssize_t n = ::readlinkat(backing, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int onmknod(const char* path, mode_t mode, dev_t rdev) {
  if (::mknodat(backing, rel(path), mode, rdev) != 0) return -errno;
  lognew(crash::changekind::create, path);
  return 0;
}

int onmkdir(const char* path, mode_t mode) {
  if (::mkdirat(backing, rel(path), mode) != 0) return -errno;
  lognew(crash::changekind::mkdir, path);
  return 0;
}

int onunlink(const char* path) {
  // The number has to be read before the name goes; afterwards the lookup would fail and log 0.
  // onrmdir keeps the same order for the same reason.
  std::uint64_t ino = inoat(path);
  if (::unlinkat(backing, rel(path), 0) != 0) return -errno;
  logchange(changeof(crash::changekind::unlink, path, ino));
  return 0;
}

int onrmdir(const char* path) {
  std::uint64_t ino = inoat(path);
  if (::unlinkat(backing, rel(path), AT_REMOVEDIR) != 0) return -errno;
  logchange(changeof(crash::changekind::rmdir, path, ino));
  return 0;
}

int onsymlink(const char* target, const char* path) {
  if (::symlinkat(target, backing, rel(path)) != 0) return -errno;
  lognew(crash::changekind::symlink, path, target);
  return 0;
}

int onrename(const char* from, const char* to, unsigned int flags) {
  // Read before the rename, because afterwards the old name is gone or, after an exchange, leads
  // to the other file.
  std::uint64_t ino = inoat(from);
  if (::renameat2(backing, rel(from), backing, rel(to), flags) != 0) return -errno;
  crash::change c = changeof(crash::changekind::rename, from, ino);
  c.path2 = to;
  c.flags = flags;
  logchange(c);
  return 0;
}

int onlink(const char* from, const char* to) {
  if (::linkat(backing, rel(from), backing, rel(to), 0) != 0) return -errno;
  // Both names share one inode once the link exists, so looking up the new name gives the number
  // of the old one too.
  crash::change c = changeof(crash::changekind::link, from, inoat(to));
  c.path2 = to;
  logchange(c);
  return 0;
}

int onchmod(const char* path, mode_t mode, fuse_file_info* fi) {
  int fd = fi != nullptr ? fileof(fi)->fd : -1;
  int rc = fd >= 0 ? ::fchmod(fd, mode) : ::fchmodat(backing, rel(path), mode, 0);
  if (rc != 0) return -errno;
  // The descriptor is passed on so that the attributes logged are those of the very file just
  // changed, even if its path has moved. onchown and onutimens do the same.
  logsetattr(path, fd, crash::setmode);
  return 0;
}

int onchown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  int fd = fi != nullptr ? fileof(fi)->fd : -1;
  int rc = fd >= 0 ? ::fchown(fd, uid, gid)
                   : ::fchownat(backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return -errno;
  logsetattr(path, fd, crash::setowner);
  return 0;
}

int onutimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
  int fd = fi != nullptr ? fileof(fi)->fd : -1;
  int rc = fd >= 0 ? ::futimens(fd, tv) : ::utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return -errno;
  logsetattr(path, fd, crash::settimes);
  return 0;
}

int ontruncate(const char* path, off_t size, fuse_file_info* fi) {
  // Without an open handle the file is opened just for this call. O_NOFOLLOW makes a symbolic link
  // fail here instead of having its target cut.
  int fd = fi != nullptr ? fileof(fi)->fd
                         : ::openat(backing, rel(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  // errno is turned into the result at once, since the fstat and close that follow may overwrite
  // it.
  int rc = ::ftruncate(fd, size) == 0 ? 0 : -errno;
  struct stat st {};
  if (rc == 0 && ::fstat(fd, &st) == 0) {
    crash::change c = changeof(crash::changekind::truncate, path, st.st_ino);
    c.offset = size;
    logchange(c);
  }
  // Only a descriptor opened here is closed; one that came with fi stays open until onrelease.
  if (fi == nullptr) ::close(fd);
  return rc;
}

int openwith(const char* path, int flags, mode_t mode, fuse_file_info* fi, bool creating) {
  // This must be asked before openat, which would make the file. Creating a file that already
  // exists is no new name, and a second create record for it would make the history in disk.cpp
  // throw.
  bool existed = creating && inoat(path) != 0;
  int fd = ::openat(backing, rel(path), flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  if (creating && !existed) {
    lognew(crash::changekind::create, path);
  } else if ((flags & O_TRUNC) != 0) {
    // The record's offset keeps its default of 0, which is the new length. A file just created
    // with O_TRUNC does not come here: its create record already stands for an empty file.
    logchange(changeof(crash::changekind::truncate, path, st.st_ino));
  }
  // From here the handle owns the descriptor and the openfile, and onrelease must free both.
  fi->fh = reinterpret_cast<std::uint64_t>(new openfile{fd, st.st_ino, (flags & O_APPEND) != 0});
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int onopen(const char* path, fuse_file_info* fi) { return openwith(path, fi->flags, 0, fi, false); }

int oncreate(const char* path, mode_t mode, fuse_file_info* fi) {
  // O_CREAT is added so that openat makes the file whether or not the kernel left that flag in.
  return openwith(path, fi->flags | O_CREAT, mode, fi, true);
}

int onread(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = ::pread(fileof(fi)->fd, buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int onwrite(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const openfile* f = fileof(fi);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(f->fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // An error after some bytes went in is not reported: the caller gets the shorter count, and the
  // log gets exactly those bytes. Only a write that stored nothing fails, and it leaves no record.
  if (done == 0 && size > 0) return -errno;
  crash::change c = changeof(crash::changekind::write, path, f->ino);
  c.offset = offset;
  if (f->append) {
    // pwrite on a file opened for appending writes at its end, whatever the offset said.
    struct stat st {};
    // The size is read after the write and the written bytes are taken off: a file now 120 bytes
    // long after 20 were appended was written at 100.
    if (::fstat(f->fd, &st) == 0) c.offset = st.st_size - static_cast<off_t>(done);
  }
  c.data.assign(buf, done);
  logchange(c);
  return static_cast<int>(done);
}

int onstatfs(const char*, struct statvfs* st) { return ::fstatvfs(backing, st) == 0 ? 0 : -errno; }

int onrelease(const char*, fuse_file_info* fi) {
  openfile* f = fileof(fi);
  ::close(f->fd);
  delete f;
  return 0;
}

int onfsync(const char* path, int datasync, fuse_file_info* fi) {
  const openfile* f = fileof(fi);
  // Only a sync that succeeded is logged, because the history in disk.cpp takes each such record
  // as proof that the file's bytes are on the disk.
  if ((datasync != 0 ? ::fdatasync(f->fd) : ::fsync(f->fd)) != 0) return -errno;
  crash::change c = changeof(
      datasync != 0 ? crash::changekind::fdatasync : crash::changekind::fsync, path, f->ino);
  struct stat st {};
  if (::fstat(f->fd, &st) == 0) noteattributes(c, st);
  logchange(c);
  return 0;
}

int onopendir(const char* path, fuse_file_info* fi) {
  int fd = ::openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // On success the DIR takes the descriptor over and closedir closes it; on failure it is still
  // ours and is closed by hand, with errno saved first.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(d);
  return 0;
}

int onreaddir(const char*, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
              fuse_readdir_flags) {
  // One handle can be listed more than once, so each call starts again from the first entry.
  DIR* d = folderof(fi);
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    // Passing offset 0 tells libfuse to gather the whole listing itself, so one call hands over
    // all the entries and the offset parameter can be ignored.
    if (filler(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int onreleasedir(const char*, fuse_file_info* fi) {
  ::closedir(folderof(fi));
  return 0;
}

int onfsyncdir(const char* path, int, fuse_file_info* fi) {
  DIR* d = folderof(fi);
  // The datasync argument is ignored: the folder gets a full fsync either way, and one kind of
  // record covers both.
  if (::fsync(::dirfd(d)) != 0) return -errno;
  struct stat st {};
  ::fstat(::dirfd(d), &st);
  logchange(changeof(crash::changekind::fsyncdir, path, st.st_ino));
  return 0;
}

bool isempty(int dirfd) {
  // closedir also closes the descriptor under it, so the listing runs on a copy and the global one
  // stays open for the mount.
  int fd = ::dup(dirfd);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  // A folder that cannot be listed counts as not empty, which makes main refuse to start.
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  }
  ::closedir(d);
  return empty;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: crashfs BACKING MOUNTPOINT LOG\n");
    return 2;
  }
  backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The log tells everything only when it starts from nothing.
  if (!isempty(backing)) {
    std::fprintf(stderr, "crashfs: %s is not empty\n", argv[1]);
    return 1;
  }
  // The log is opened only after the folder has passed the test, so a refused start does not wipe
  // an earlier log.
  logfd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (logfd < 0) {
    std::perror(argv[3]);
    return 1;
  }

  // The braces set every handler to null, and libfuse treats those left null as not implemented.
  fuse_operations ops{};
  ops.init = oninit;
  ops.getattr = ongetattr;
  ops.access = onaccess;
  ops.readlink = onreadlink;
  ops.mknod = onmknod;
  ops.mkdir = onmkdir;
  ops.unlink = onunlink;
  ops.rmdir = onrmdir;
  ops.symlink = onsymlink;
  ops.rename = onrename;
  ops.link = onlink;
  ops.chmod = onchmod;
  ops.chown = onchown;
  ops.utimens = onutimens;
  ops.truncate = ontruncate;
  ops.open = onopen;
  ops.create = oncreate;
  ops.read = onread;
  ops.write = onwrite;
  ops.statfs = onstatfs;
  ops.release = onrelease;
  ops.fsync = onfsync;
  ops.opendir = onopendir;
  ops.readdir = onreaddir;
  ops.releasedir = onreleasedir;
  ops.fsyncdir = onfsyncdir;

  // Foreground, single-threaded; unmounted by fusermount3 even if this process is killed.
  char name[] = "crashfs", fg[] = "-f", single[] = "-s", o[] = "-o";
  char options[] = "auto_unmount,fsname=crashfs,subtype=crashfs";
  char* fuseargv[] = {name, argv[2], fg, single, o, options, nullptr};
  // The 6 counts the arguments without the closing null pointer, so it must change whenever the
  // array does.
  return fuse_main(6, fuseargv, &ops, nullptr);
}
