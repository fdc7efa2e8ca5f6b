// A simulated board node for the file base concurrency tests.
//
//   fbnode append DIR PREFIX COUNT [PAUSEMICROSECONDS]
//     appends COUNT records to DIR/FILEBASE.DAT and their entries to DIR/FILEBASE.<PREFIX[0]>,
//     named PREFIX and a five-digit number (".ZIP"), each at the true end under an
//     open-file-description lock of exactly its bytes, checked again once the lock is held.
//     A file replaced meanwhile (see replace) is followed: under each lock the name must still
//     name the file it has open, or the new file is opened and the append tried there.
//   fbnode hold FILE OFFSET|end LENGTH MILLISECONDS READYFILE
//     locks LENGTH bytes of FILE (at OFFSET, or at its end), creates READYFILE once the lock is
//     held, keeps the lock for MILLISECONDS and ends; status 3 when the file grew meanwhile
//     (someone wrote at the end it held).
//   fbnode replace FILE TIMES PAUSEMICROSECONDS [STOPFILE]
//     replaces FILE TIMES times the way the board's maintenance utility does: waits for a lock
//     on the whole file, copies it to a temporary name in the same folder, renames the copy over
//     FILE and only then lets go of the old file; pauses between replacements, and ends early
//     once STOPFILE exists. Prints how many replacements it made.
//   fbnode reserve DIR NAME WATCHFILE READYFILE PATIENCEMILLISECONDS
//     appends one record named NAME and its entry as a board's own program appending a file
//     does: locks the record's place at FILEBASE.DAT's end and creates READYFILE; once WATCHFILE
//     exists (another node is about to append: waited for up to ten seconds), gives that node up
//     to 300 ms to take the index end; then locks the end of FILEBASE.<NAME[0]>, retrying for up
//     to PATIENCEMILLISECONDS, writes the record and the entry, and lets go of both. When the
//     index end cannot be had in time it writes the record alone, as such a program gives up,
//     and ends with status 5.
//   fbnode leasewrite FILE BYTES PAUSEMILLISECONDS READYFILE
//     writes an upload of BYTES bytes (the first half 'a', the rest 'b') the way a file server
//     does for a client that holds the file under an oplock: creates FILE, holds a write lease on
//     it, writes the first half and creates READYFILE. When another process opens the file (the
//     lease breaks), it lets go of the lease as the server does once its client has answered,
//     keeps the file open, pauses, writes the rest and ends. Status 4 when no break came within
//     twenty seconds (the rest is written all the same).
//
// It talks to the kernel directly so that it shares no locking code with the catalogue.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "filebase/records.h"
#include "tests/tools/ofdlock.h"

namespace {

using nodetool::lockedbyanother;
using nodetool::lockrange;

off_t lengthof(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

// A record as another node writes it for name.
filebase::filerecordbytes noderecord(const std::string& name, std::uint32_t size) {
  filebase::filerecord r;
  r.file.set(name);
  r.filesize = size;
  r.uploadedby.set("NODE");
  r.filelocation.set("\\TARN\\DOWNLOAD\\" + name);
  r.lastdl.set("00/00/00");
  r.dateoful.set("01/01/24");
  r.id.set("NODE");
  r.descrip = filebase::makedescrip({"Written by another node", "", "", "", ""});
  return filebase::encode(r);
}

bool writeall(int fd, const void* data, std::size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = pwrite(fd, p, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

// Where the next item of size bytes goes: records over a torn tail, entries after one.
off_t placeof(off_t length, off_t size, bool roundup) {
  return roundup ? (length + size - 1) / size * size : length / size * size;
}

// fd still has the file that path names open.
bool stillatpath(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Writes data at the true end of the file at path under a lock, following a replacement of the
// file (fd is then the new file); returns the offset, or -1.
off_t appendatend(int& fd, const std::string& path, const void* data, std::size_t size,
                  bool roundup) {
  for (int tries = 0; tries < 100000; ++tries) {
    off_t length = lengthof(fd);
    if (length < 0) return -1;
    off_t at = placeof(length, static_cast<off_t>(size), roundup);
    if (!lockrange(fd, at, static_cast<off_t>(size), F_WRLCK, false)) {
      usleep(1000);
      continue;
    }
    if (!stillatpath(fd, path)) {
      lockrange(fd, at, static_cast<off_t>(size), F_UNLCK, false);
      int replacement = open(path.c_str(), O_RDWR);
      if (replacement < 0) return -1;
      close(fd);
      fd = replacement;
      continue;
    }
    if (placeof(lengthof(fd), static_cast<off_t>(size), roundup) != at) {
      lockrange(fd, at, static_cast<off_t>(size), F_UNLCK, false);
      continue;
    }
    bool ok = writeall(fd, data, size, at);
    lockrange(fd, at, static_cast<off_t>(size), F_UNLCK, false);
    return ok ? at : -1;
  }
  return -1;
}

int append(const std::string& dir, const std::string& prefix, long count, long pause) {
  if (prefix.empty()) return 2;
  const std::string datpath = dir + "/FILEBASE.DAT";
  const std::string idxpath = dir + "/FILEBASE." + prefix[0];
  int dat = open(datpath.c_str(), O_RDWR);
  int idx = open(idxpath.c_str(), O_RDWR | O_CREAT, 0644);
  if (dat < 0 || idx < 0) {
    std::perror("fbnode: open");
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05ld.ZIP", prefix.c_str(), i);
    auto recordbytes = noderecord(name, static_cast<std::uint32_t>(i));
    off_t at = appendatend(dat, datpath, recordbytes.data(), recordbytes.size(), false);
    if (at < 0) {
      std::fprintf(stderr, "fbnode: record %ld not written\n", i);
      return 1;
    }
    filebase::fileindexrecord e;
    e.file.set(name);
    e.id.set("NODE");
    e.record = static_cast<std::int32_t>(at / static_cast<off_t>(filebase::filerecordsize));
    auto entrybytes = filebase::encode(e);
    if (appendatend(idx, idxpath, entrybytes.data(), entrybytes.size(), true) < 0) {
      std::fprintf(stderr, "fbnode: entry %ld not written\n", i);
      return 1;
    }
    if (pause > 0) usleep(static_cast<useconds_t>(pause));
  }
  close(dat);
  close(idx);
  return 0;
}

int hold(const std::string& file, const std::string& offset, long length, long milliseconds,
         const std::string& readyfile) {
  int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) {
    std::perror("fbnode: open");
    return 1;
  }
  off_t at = offset == "end" ? lengthof(fd) : static_cast<off_t>(std::atol(offset.c_str()));
  if (!lockrange(fd, at, length, F_WRLCK, true)) {
    std::perror("fbnode: lock");
    return 1;
  }
  int ready = open(readyfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready >= 0) close(ready);
  off_t before = lengthof(fd);
  usleep(static_cast<useconds_t>(milliseconds) * 1000);
  off_t after = lengthof(fd);
  close(fd);
  return after == before ? 0 : 3;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One replacement of the file at path by a copy of itself; false when something failed.
bool replaceonce(const std::string& path) {
  int old = open(path.c_str(), O_RDWR);
  if (old < 0) return false;
  // Every node's lock on the file is waited for: none is writing while the copy is made.
  if (!lockrange(old, 0, 0, F_WRLCK, true)) {
    close(old);
    return false;
  }
  std::string temporary = path + ".replace-" + std::to_string(getpid());
  int copy = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = copy >= 0;
  char buffer[65536];
  for (off_t at = 0; ok;) {
    ssize_t got = pread(old, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = writeall(copy, buffer, static_cast<std::size_t>(got), at);
    at += got;
  }
  if (copy >= 0 && close(copy) != 0) ok = false;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  close(old);  // lets go of the old file only now
  return ok;
}

int replace(const std::string& path, long times, long pause, const std::string& stopfile) {
  long made = 0;
  for (; made < times && (stopfile.empty() || !exists(stopfile)); ++made) {
    if (!replaceonce(path)) {
      std::perror("fbnode: replace");
      return 1;
    }
    if (pause > 0) usleep(static_cast<useconds_t>(pause));
  }
  std::printf("%ld replacements of %s\n", made, path.c_str());
  return 0;
}

long millisecondssince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

int reserve(const std::string& dir, const std::string& name, const std::string& watchfile,
            const std::string& readyfile, long patience) {
  if (name.empty()) return 2;
  const std::string idxpath = dir + "/FILEBASE." + name[0];
  int dat = open((dir + "/FILEBASE.DAT").c_str(), O_RDWR);
  int idx = open(idxpath.c_str(), O_RDWR | O_CREAT, 0644);
  if (dat < 0 || idx < 0) {
    std::perror("fbnode: open");
    return 1;
  }
  const off_t recordsize = static_cast<off_t>(filebase::filerecordsize);
  const off_t entrysize = static_cast<off_t>(filebase::fileindexrecordsize);
  off_t recordat = placeof(lengthof(dat), recordsize, false);
  if (!lockrange(dat, recordat, recordsize, F_WRLCK, true)) {
    std::perror("fbnode: lock");
    return 1;
  }
  int ready = open(readyfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready >= 0) close(ready);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!exists(watchfile) && millisecondssince(start) < 10000) usleep(1000);
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!lockedbyanother(idx, placeof(lengthof(idx), entrysize, true), entrysize) &&
         millisecondssince(start) < 300)
    usleep(1000);

  off_t entryat = -1;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    off_t at = placeof(lengthof(idx), entrysize, true);
    if (lockrange(idx, at, entrysize, F_WRLCK, false)) {
      if (placeof(lengthof(idx), entrysize, true) == at) {
        entryat = at;
        break;
      }
      lockrange(idx, at, entrysize, F_UNLCK, false);
      continue;
    }
    if (millisecondssince(start) >= patience) break;
    usleep(1000);
  }

  auto recordbytes = noderecord(name, 0);
  if (!writeall(dat, recordbytes.data(), recordbytes.size(), recordat)) return 1;
  if (entryat < 0) return 5;
  filebase::fileindexrecord e;
  e.file.set(name);
  e.id.set("NODE");
  e.record = static_cast<std::int32_t>(recordat / recordsize);
  auto entrybytes = filebase::encode(e);
  if (!writeall(idx, entrybytes.data(), entrybytes.size(), entryat)) return 1;
  close(idx);
  close(dat);
  return 0;
}

int leasewrite(const std::string& file, long bytes, long pause, const std::string& readyfile) {
  // The break notice (SIGIO) is taken with sigtimedwait, never delivered.
  sigset_t notice;
  sigemptyset(&notice);
  sigaddset(&notice, SIGIO);
  sigprocmask(SIG_BLOCK, &notice, nullptr);
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    std::perror("fbnode: write lease");
    return 1;
  }
  const std::string first(static_cast<std::size_t>(bytes / 2), 'a');
  const std::string rest(static_cast<std::size_t>(bytes - bytes / 2), 'b');
  if (!writeall(fd, first.data(), first.size(), 0)) return 1;
  int ready = open(readyfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready >= 0) close(ready);
  struct timespec limit {
    20, 0
  };
  bool broken = sigtimedwait(&notice, nullptr, &limit) == SIGIO;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  usleep(static_cast<useconds_t>(pause) * 1000);
  if (!writeall(fd, rest.data(), rest.size(), static_cast<off_t>(first.size()))) return 1;
  close(fd);
  return broken ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "append" && (argc == 5 || argc == 6))
    return append(argv[2], argv[3], std::atol(argv[4]), argc == 6 ? std::atol(argv[5]) : 0);
  if (mode == "hold" && argc == 7)
    return hold(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]), argv[6]);
  if (mode == "replace" && (argc == 5 || argc == 6))
    return replace(argv[2], std::atol(argv[3]), std::atol(argv[4]), argc == 6 ? argv[5] : "");
  if (mode == "reserve" && argc == 7)
    return reserve(argv[2], argv[3], argv[4], argv[5], std::atol(argv[6]));
  if (mode == "leasewrite" && argc == 6)
    return leasewrite(argv[2], std::atol(argv[3]), std::atol(argv[4]), argv[5]);
  std::fprintf(stderr,
               "usage: fbnode append DIR PREFIX COUNT [PAUSEMICROSECONDS]\n"
               "       fbnode hold FILE OFFSET|end LENGTH MILLISECONDS READYFILE\n"
               "       fbnode replace FILE TIMES PAUSEMICROSECONDS [STOPFILE]\n"
               "       fbnode reserve DIR NAME WATCHFILE READYFILE PATIENCEMILLISECONDS\n"
               "       fbnode leasewrite FILE BYTES PAUSEMILLISECONDS READYFILE\n");
  return 2;
}
