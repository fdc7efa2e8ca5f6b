// Files on the host: handles, full transfers, lengths, DOS time stamps and OFD locks.
#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "host/dospath.h"

namespace host {

file::~file() { close(); }

file::file(file&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void file::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// DOS opens only files: a directory of the same name does not count as the file.
result<file> openmapped(const std::string& path, int flags, struct stat* opened = nullptr) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lasterror();
  file f(fd);
  // Opening a directory for writing fails by itself (EISDIR); only a read-only open needs a look.
  if ((flags & O_ACCMODE) != O_RDONLY) return f;
  struct stat st;
  if (::fstat(fd, &st) != 0) return lasterror();
  if (S_ISDIR(st.st_mode)) return failure{EISDIR};  // as the write open says it
  if (opened != nullptr) *opened = st;
  return f;
}

result<file> openfile(std::string_view dospath, int flags) {
  return openmapped(mapdospath(dospath), flags);
}

bool fitsoffset(std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(LLONG_MAX);
  return offset <= limit && length <= limit - offset;
}

// Why a call on f over length bytes at offset cannot be made at all, or 0 when it can.
int unusable(const file& f, std::uint64_t offset, std::uint64_t length) {
  if (!f.isopen()) return EBADF;
  return fitsoffset(offset, length) ? 0 : EINVAL;
}

status setlock(const file& f, short type, std::uint64_t offset, std::uint64_t length) {
  if (int error = unusable(f, offset, length)) return failure{error};
  // A zero length would mean "to the end of the file and beyond" to fcntl; DOS locks nothing.
  if (length == 0) return {};
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required by OFD locks
  int rc;
  do {
    rc = ::fcntl(f.fd(), F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return lasterror();
  return {};
}

}  // namespace

result<file> opensharedrw(std::string_view dospath) { return openfile(dospath, O_RDWR); }

result<file> opensharedrwcreate(std::string_view dospath) {
  return openfile(dospath, O_RDWR | O_CREAT);
}

result<file> openreadonly(std::string_view dospath) { return openfile(dospath, O_RDONLY); }

result<file> openreadonly(std::string_view dospath, filefacts& facts) {
  struct stat st;
  // O_NONBLOCK: refused at once (EWOULDBLOCK) where another process holds a write lease, rather
  // than waiting for the holder to let go of it; on an ordinary file it changes nothing else.
  result<file> f = openmapped(mapdospath(dospath), O_RDONLY | O_NONBLOCK, &st);
  if (f) facts = factsfrom(st);
  return f;
}

result<file> opensharedrwin(const std::string& hostfolder, std::string_view name) {
  return openmapped(mapnamein(hostfolder, name), O_RDWR);
}

result<file> opensharedrwcreatein(const std::string& hostfolder, std::string_view name) {
  return openmapped(mapnamein(hostfolder, name), O_RDWR | O_CREAT);
}

result<file> openreadonlyin(const std::string& hostfolder, std::string_view name) {
  return openmapped(mapnamein(hostfolder, name), O_RDONLY);
}

result<filefacts> factsof(const file& f) {
  if (!f.isopen()) return failure{EBADF};
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return lasterror();
  return factsfrom(st);
}

result<std::size_t> readat(const file& f, std::uint64_t offset, std::span<std::byte> buffer) {
  if (int error = unusable(f, offset, buffer.size())) return failure{error};
  // An ordinary file gives fewer bytes than asked only at its end, so one read answers: asking
  // again after a short read cost a second call for nearly every small file a run reads.
  for (;;) {
    ssize_t n = ::pread(f.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lasterror();
  }
}

status writeat(const file& f, std::uint64_t offset, std::span<const std::byte> data) {
  if (int error = unusable(f, offset, data.size())) return failure{error};
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(f.fd(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return lasterror();
    }
    if (n == 0) return failure{EIO};  // nothing written, and no reason given
    done += static_cast<std::size_t>(n);
  }
  return {};
}

status truncateto(const file& f, std::uint64_t length) {
  if (int error = unusable(f, 0, length)) return failure{error};
  int rc;
  do {
    rc = ::ftruncate(f.fd(), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return lasterror();
  return {};
}

status reserveregion(const file& f, std::uint64_t offset, std::uint64_t length) {
  if (int error = unusable(f, offset, length)) return failure{error};
  if (length == 0) return {};
  int rc;
  do {
    rc = ::fallocate(f.fd(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return lasterror();
  return {};
}

result<std::uint64_t> filelength(const file& f) {
  if (!f.isopen()) return failure{EBADF};
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return lasterror();
  return static_cast<std::uint64_t>(st.st_size);
}

result<dosstamp> filestamp(const file& f) {
  result<filefacts> facts = factsof(f);
  if (!facts) return failure{facts.error()};
  return facts->stamp;
}

status lockregion(const file& f, std::uint64_t offset, std::uint64_t length) {
  return setlock(f, F_WRLCK, offset, length);
}

status unlockregion(const file& f, std::uint64_t offset, std::uint64_t length) {
  return setlock(f, F_UNLCK, offset, length);
}

}  // namespace host
