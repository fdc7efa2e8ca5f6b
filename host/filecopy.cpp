// Copying one file into place through a durable temporary.
#include "host/filecopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "host/dospath.h"
#include "host/folderentries.h"
#include "host/hostfile.h"
#include "host/sync.h"

namespace host {

namespace {

status writeall(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lasterror();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// From the source's start, at offsets of its own: the source's descriptor may be shared.
status copybytes(int from, int to) {
  bool kernelcopy = true;
  off_t at = 0;
  for (;;) {
    if (kernelcopy) {
      ssize_t n = ::copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return lasterror();
      }
      kernelcopy = false;  // nothing was copied by this call: go on with plain reads and writes
    }
    char buffer[65536];
    ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lasterror();
    }
    if (n == 0) return {};
    at += n;
    if (status written = writeall(to, buffer, static_cast<std::size_t>(n)); !written) {
      return written;
    }
  }
}

// The source from its start into the temporary, with its times.
status fill(const file& source, const file& temporary, const struct timespec& modified) {
  if (status copied = copybytes(source.fd(), temporary.fd()); !copied) return copied;
  struct timespec times[2] = {{0, UTIME_NOW}, modified};
  if (::futimens(temporary.fd(), times) != 0) return lasterror();
  return {};
}

// The stage open in this thread, innermost first.
thread_local copystage* openstage = nullptr;

// The copies this process made durable, as they were once in place.
struct durablecopies {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, filefacts> made;  // by device and inode
};

std::pair<std::uint64_t, std::uint64_t> keyof(const filefacts& facts) {
  return {facts.identity.device, facts.identity.inode};
}

durablecopies& durable() {
  static durablecopies copies;
  return copies;
}

void notedurable(const file& copy) {
  result<filefacts> facts = factsof(copy);
  if (!facts) return;
  durablecopies& copies = durable();
  std::lock_guard<std::mutex> hold(copies.lock);
  copies.made.insert_or_assign(keyof(*facts), *facts);
}

}  // namespace

bool isdurablecopy(const filefacts& facts) {
  durablecopies& copies = durable();
  std::lock_guard<std::mutex> hold(copies.lock);
  auto found = copies.made.find(keyof(facts));
  return found != copies.made.end() && facts.unchangedsince(found->second);
}

pendingcopy::pendingcopy(file folder, file temporary, std::string name, std::string target)
    : folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      name_(std::move(name)),
      target_(std::move(target)) {}

pendingcopy::pendingcopy(pendingcopy&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      name_(std::exchange(other.name_, {})),
      target_(std::move(other.target_)),
      replace_(other.replace_) {}

pendingcopy::~pendingcopy() {
  // Removed while still held: no other copy to this target takes it meanwhile.
  if (!name_.empty()) ::unlinkat(folder_.fd(), name_.c_str(), 0);
}

status pendingcopy::finish(const file& source, const struct timespec& modified, bool replace) {
  if (name_.empty()) return failure{EBADF};
  replace_ = replace;
  status filled = fill(source, temporary_, modified);
  if (filled && openstage != nullptr && !openstage->held_) {
    startwriteout(temporary_);
    openstage->held_.emplace(std::move(*this));
    return {};
  }
  return takename(filled ? syncdata(temporary_) : filled);
}

status pendingcopy::name() {
  if (name_.empty()) return failure{EBADF};
  return takename(syncdata(temporary_));
}

status pendingcopy::name(status synced) {
  if (name_.empty()) return failure{EBADF};
  return takename(synced);
}

status pendingcopy::takename(status done) {
  // Renamed, or removed, while still held: no other copy to this target takes it meanwhile.
  if (done) {
    done = replace_ ? renameat(folder_, name_, folder_, target_)
                    : renameatfree(folder_, name_, folder_, target_);
  }
  if (done) {
    // Its facts as it stands at its name: the rename changed its status time.
    notedurable(temporary_);
  } else {
    ::unlinkat(folder_.fd(), name_.c_str(), 0);
  }
  name_.clear();
  return done;
}

copystage::copystage() : outer_(std::exchange(openstage, this)) {}

copystage::~copystage() { openstage = outer_; }

std::optional<pendingcopy> copystage::take() { return std::exchange(held_, std::nullopt); }

bool copystaging() { return openstage != nullptr && !openstage->held_; }

std::string copytemporary(std::string_view name) { return ".copy-" + std::string(name); }

result<pendingcopy> startcopy(const std::string& target, std::uint32_t mode) {
  std::size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : target.substr(0, slash);
  result<file> opened = openhostfolder(folder);
  if (!opened) return failure{opened.error()};
  return startcopy(*opened, target.substr(slash + 1), mode);
}

result<pendingcopy> startcopy(const file& folder, const std::string& name, std::uint32_t mode) {
  int dirfd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (dirfd < 0) return lasterror();
  file held(dirfd);
  std::string temporary = copytemporary(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    file made(::openat(dirfd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       static_cast<mode_t>(mode)));
    if (made.isopen()) {
      // Where the file system keeps no locks the copy goes on: a second copy to this target
      // would then remove this file, and this copy's rename fail.
      lockregion(made, 0, 1);
      return pendingcopy(std::move(held), std::move(made), std::move(temporary), name);
    }
    if (errno != EEXIST) return lasterror();
    file left(::openat(dirfd, temporary.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    // Held by nobody, it is a copy that stopped halfway, or one that a kill caught between the
    // link and the unlink of a rename without its flags (then it has a second name, the copy's
    // own, which stays): removing this name is all that is needed either way.
    if (!left.isopen() || ::fstat(left.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !lockregion(left, 0, 1) || ::unlinkat(dirfd, temporary.c_str(), 0) != 0) {
      return failure{EEXIST};  // another copy to this target is at work
    }
  }
  return failure{EEXIST};
}

namespace {

constexpr std::string_view markprefix = ".stowing-";

std::string markpath(const std::string& hostfolder, std::string_view name) {
  std::string folder = hostfolder.empty() ? std::string(".") : hostfolder;
  if (folder.back() != '/') folder += '/';
  return folder + std::string(markprefix) + std::string(name);
}

// Another run holds the lock; any other failure is a file system that keeps no locks.
bool heldbyanother(const status& locked) {
  return !locked && (locked.error() == EAGAIN || locked.error() == EACCES);
}

}  // namespace

copymark::copymark(file mark, std::string folder, std::string path, bool left)
    : mark_(std::move(mark)), folder_(std::move(folder)), path_(std::move(path)), left_(left) {}

copymark::copymark(copymark&& other) noexcept
    : mark_(std::move(other.mark_)),
      folder_(std::move(other.folder_)),
      path_(std::exchange(other.path_, {})),
      left_(other.left_),
      keep_(other.keep_) {}

copymark::~copymark() {
  if (!keep_) static_cast<void>(remove());
}

status copymark::remove() {
  if (path_.empty()) return {};
  // The mapping of DOS names keeps what it read of the folder: every copy looks it up there.
  folderchange change(folder_);
  // Removed while still held: no other run takes it over meanwhile.
  status removed;
  if (::unlink(path_.c_str()) == 0) {
    change.removed(path_.substr(path_.find_last_of('/') + 1));
  } else {
    removed = lasterror();
  }
  path_.clear();
  return removed;
}

// True while path still names the mark held open in f: a sweep may have removed a mark between
// its making and its lock.
bool stillnamed(const std::string& path, const file& f) {
  struct stat named;
  result<filefacts> held = factsof(f);
  return held && ::lstat(path.c_str(), &named) == 0 && factsfrom(named).identity == held->identity;
}

result<copymark> takemark(const std::string& hostfolder, std::string_view name) {
  std::string path = markpath(hostfolder, name);
  std::string leaf = path.substr(path.find_last_of('/') + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    folderchange change(hostfolder);
    file made(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (made.isopen()) {
      change.added(leaf);
      lockregion(made, 0, 1);
      if (stillnamed(path, made))
        return copymark(std::move(made), hostfolder, std::move(path), false);
      continue;
    }
    if (errno != EEXIST) return lasterror();
    file left(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!left.isopen()) {
      if (errno == ENOENT) continue;
      return lasterror();
    }
    result<filefacts> facts = factsof(left);
    if (!facts || !facts->regular) return failure{EEXIST};
    if (heldbyanother(lockregion(left, 0, 1))) return failure{EEXIST};
    if (stillnamed(path, left)) return copymark(std::move(left), hostfolder, std::move(path), true);
  }
  return failure{EEXIST};
}

void clearmark(const std::string& hostfolder, std::string_view name) {
  std::string path = markpath(hostfolder, name);
  file left(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!left.isopen() || heldbyanother(lockregion(left, 0, 1))) return;
  folderchange change(hostfolder);
  if (::unlink(path.c_str()) == 0) change.removed(path.substr(path.find_last_of('/') + 1));
}

std::vector<std::string> markedin(const std::string& hostfolder) {
  std::vector<std::string> names;
  result<file> folder = openhostfolder(hostfolder);
  if (!folder) return names;
  result<std::vector<entrybelow>> entries = entriesin(*folder);
  if (!entries) return names;
  for (const entrybelow& e : *entries) {
    if (e.is == entrybelow::type::file && e.path.starts_with(markprefix) &&
        e.path.size() > markprefix.size()) {
      names.push_back(e.path.substr(markprefix.size()));
    }
  }
  return names;
}

}  // namespace host
