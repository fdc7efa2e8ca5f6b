// A simulated board node for the file base concurrency tests.
//
//   fbnode append DIR PREFIX COUNT [PAUSEMICROSECONDS]
//     appends COUNT records to DIR/FILEBASE.DAT and their entries to DIR/FILEBASE.<PREFIX[0]>,
//     named PREFIX and a five-digit number (".ZIP"), each at the true end under an
//     open-file-description lock of exactly its bytes, checked again once the lock is held.
//   fbnode hold FILE OFFSET|end LENGTH MILLISECONDS READYFILE
//     locks LENGTH bytes of FILE (at OFFSET, or at its end), creates READYFILE once the lock is
//     held, keeps the lock for MILLISECONDS and ends; status 3 when the file grew meanwhile
//     (someone wrote at the end it held).
//
// It talks to the kernel directly so that it shares no locking code with the catalogue.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filebase/records.h"
#include "tests/tools/ofdlock.h"

namespace {

using nodetool::lockrange;

off_t lengthof(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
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

// Writes data at the true end under a lock; returns the offset, or -1.
off_t appendatend(int fd, const void* data, std::size_t size, bool roundup) {
  for (int tries = 0; tries < 100000; ++tries) {
    off_t length = lengthof(fd);
    if (length < 0) return -1;
    off_t at = placeof(length, static_cast<off_t>(size), roundup);
    if (!lockrange(fd, at, static_cast<off_t>(size), F_WRLCK, false)) {
      usleep(1000);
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
  int dat = open((dir + "/FILEBASE.DAT").c_str(), O_RDWR);
  int idx = open((dir + "/FILEBASE." + prefix[0]).c_str(), O_RDWR | O_CREAT, 0644);
  if (dat < 0 || idx < 0) {
    std::perror("fbnode: open");
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05ld.ZIP", prefix.c_str(), i);
    filebase::filerecord r;
    r.file.set(name);
    r.filesize = static_cast<std::uint32_t>(i);
    r.uploadedby.set("NODE");
    r.filelocation.set(std::string("\\TARN\\DOWNLOAD\\") + name);
    r.lastdl.set("00/00/00");
    r.dateoful.set("01/01/24");
    r.id.set("NODE");
    r.descrip = filebase::makedescrip({"Written by another node", "", "", "", ""});
    auto recordbytes = filebase::encode(r);
    off_t at = appendatend(dat, recordbytes.data(), recordbytes.size(), false);
    if (at < 0) {
      std::fprintf(stderr, "fbnode: record %ld not written\n", i);
      return 1;
    }
    filebase::fileindexrecord e;
    e.file.set(name);
    e.id.set("NODE");
    e.record = static_cast<std::int32_t>(at / static_cast<off_t>(filebase::filerecordsize));
    auto entrybytes = filebase::encode(e);
    if (appendatend(idx, entrybytes.data(), entrybytes.size(), true) < 0) {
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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "append" && (argc == 5 || argc == 6))
    return append(argv[2], argv[3], std::atol(argv[4]), argc == 6 ? std::atol(argv[5]) : 0);
  if (mode == "hold" && argc == 7)
    return hold(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]), argv[6]);
  std::fprintf(stderr,
               "usage: fbnode append DIR PREFIX COUNT [PAUSEMICROSECONDS]\n"
               "       fbnode hold FILE OFFSET|end LENGTH MILLISECONDS READYFILE\n");
  return 2;
}
