// The catalogue's writes: the record at the true end of FILEBASE.DAT and the entry at the true end
// of its index, each under a lock of its bytes, each in the file that is at its name now.
//
// The board's maintenance utility replaces a file base file by writing a copy and renaming it
// into place while it holds the whole of the old file locked. A handle opened before then still
// reaches the old, unlinked file, so under each lock the name is looked at again: when it names
// another file now, that file is opened and the write goes there.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "filebase/filebase.h"
#include "filebase/trueend.h"
#include "host/filefacts.h"
#include "host/fileops.h"

namespace filebase {

namespace {

constexpr const char* datname = "FILEBASE.DAT";

// Records per read when FILEBASE.DAT is searched: about 1 MB.
constexpr std::size_t searchrecords = 3102;

// The file at name in hostfolder is the one f has open.
bool stillatname(const std::string& hostfolder, std::string_view name,
                 const host::filefacts& held) {
  host::result<host::namedfile> atname = host::entryin(hostfolder, name);
  return atname && atname->facts.samefile(held);
}

}  // namespace

appendresult catalogue::writefailure(int error) {
  return error == ENOSPC || error == EDQUOT ? appendresult::diskfull : appendresult::notwritable;
}

std::optional<appendresult> catalogue::lockrecordend(
    std::uint64_t& offset, std::chrono::steady_clock::time_point deadline) {
  host::filefacts held;
  for (;;) {
    auto outcome = lockattrueend(
        filehdl, offset, filerecordsize, deadline, deadline, recordplace,
        [](std::uint64_t, std::uint64_t) { return true; }, held);
    if (outcome == lockoutcome::timedout) return appendresult::locked;
    if (outcome != lockoutcome::locked) return appendresult::notwritable;
    if (stillatname(hostfolder, datname, held)) break;
    host::unlockregion(filehdl, offset, filerecordsize);
    if (host::entryin(hostfolder, datname)) {
      auto replacement = host::opensharedrwin(hostfolder, datname);
      if (!replacement) return writefailure(replacement.error());
      filehdl = std::move(*replacement);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return appendresult::notwritable;  // gone, and not back in time
    } else {
      host::sleepmilliseconds(lockretrymilliseconds);
    }
  }
  host::status reserved = reservebeforewrite(filehdl, offset, filerecordsize, held);
  if (reserved) return std::nullopt;
  host::unlockregion(filehdl, offset, filerecordsize);
  return writefailure(reserved.error());
}

std::optional<appendresult> catalogue::writerecord(std::uint64_t offset) {
  if (host::status written = host::writeat(filehdl, offset, encode(filebaserec)); !written) {
    cutfailedwrite(filehdl, offset, filerecordsize);  // part of a record may be out
    return writefailure(written.error());
  }
  uptr = static_cast<std::int32_t>(offset / filerecordsize);
  recordend = offset + filerecordsize;
  return std::nullopt;
}

catalogue::indexlock catalogue::lockplaces(std::string_view name, std::uint64_t& recordat,
                                           std::uint64_t& entryat, appendresult& why) {
  // The end is confirmed under the lock, so the place expected after the last write serves as
  // the first try without asking for the length first.
  recordat = recordend;
  auto deadline = std::chrono::steady_clock::now() + lockpatience_;
  for (;;) {
    if (std::optional<appendresult> failure = lockrecordend(recordat, deadline)) {
      why = *failure;
      return indexlock::failed;
    }
    // The index end is only tried while the record's place is held, never waited for (an end
    // that moved, or an index replaced, is followed at once): a node that holds it may be
    // waiting for this very place, as a board's program appending a file takes its record's
    // place first, as this does. Refused, both go and are tried again shortly.
    indexlock got = lockindexend(name, entryat, why, std::chrono::steady_clock::now(), deadline);
    if (got == indexlock::locked) return got;
    host::unlockregion(filehdl, recordat, filerecordsize);
    if (got == indexlock::alreadythere || why != appendresult::locked ||
        std::chrono::steady_clock::now() >= deadline) {
      return got;
    }
    host::sleepmilliseconds(lockretrymilliseconds);
  }
}

std::optional<appendresult> catalogue::writeentry(std::uint64_t offset) {
  host::status written = host::writeat(fileindexhdl, offset, encode(fileindexrecordrec));
  if (written) return std::nullopt;
  cutfailedwrite(fileindexhdl, offset,
                 fileindexrecordsize);  // a torn entry would be read as a name
  return writefailure(written.error());
}

void catalogue::markdeleted(std::uint64_t offset) {
  filebaserec.deleteflag = 1;
  host::writeat(filehdl, offset, encode(filebaserec));
  filebaserec.deleteflag = 0;
}

std::optional<std::int32_t> catalogue::unindexedrecord(std::string_view name, std::uint64_t size) {
  // The file base as it is at its name now; the last record written is near its end.
  if (auto atname = host::entryin(hostfolder, datname)) {
    auto current = host::factsof(filehdl);
    if (!current || !current->samefile(atname->facts)) {
      if (auto replacement = host::opensharedrwin(hostfolder, datname))
        filehdl = std::move(*replacement);
    }
  }
  auto length = host::filelength(filehdl);
  if (!length) return std::nullopt;
  std::vector<std::byte> block(searchrecords * filerecordsize);
  std::uint64_t end = recordplace(*length);
  while (end > 0) {
    std::uint64_t start = end > block.size() ? end - block.size() : 0;
    std::span<std::byte> window(block.data(), static_cast<std::size_t>(end - start));
    auto got = host::readat(filehdl, start, window);
    if (!got || *got != window.size()) return std::nullopt;
    for (std::size_t at = window.size(); at >= filerecordsize; at -= filerecordsize) {
      filerecordbytes bytes;
      std::copy_n(window.data() + at - filerecordsize, filerecordsize, bytes.begin());
      filerecord r = decodefilerecord(bytes);
      if (r.file.view() == name && r.filelocation.view() == filebaserec.filelocation.view() &&
          r.filesize == size && r.deleteflag == 0) {
        return static_cast<std::int32_t>((start + at) / filerecordsize - 1);
      }
    }
    end = start;
  }
  return std::nullopt;
}

catalogue::indexlock catalogue::lockindexend(std::string_view name, std::uint64_t& offset,
                                             appendresult& why,
                                             std::chrono::steady_clock::time_point waituntil,
                                             std::chrono::steady_clock::time_point deadline) {
  if (!fileindexhdl.isopen()) {
    // A missing index is made, or this file could never be found by name.
    if (fileindexname.empty()) return indexlock::failed;
    auto f = host::opensharedrwcreatein(hostfolder, fileindexname);
    if (!f) {
      why = writefailure(f.error());
      return indexlock::failed;
    }
    fileindexhdl = std::move(*f);
    fileindexwritable = true;
    fileindexmade = true;
    fileindexpos = 0;
  }
  offset = fileindexpos;
  for (;;) {
    bool seen = false;
    // Entries added by other nodes since the lookup are compared too.
    auto moved = [&](std::uint64_t from, std::uint64_t to) {
      if (to < from) return true;
      std::uint64_t ignored;
      seen = scanindex(fileindexhdl, from, name, ignored);
      return !seen;
    };
    host::filefacts held;
    auto outcome = lockattrueend(fileindexhdl, offset, fileindexrecordsize, waituntil, deadline,
                                 entryplace, moved, held);
    if (outcome == lockoutcome::stop && seen) return indexlock::alreadythere;
    if (outcome != lockoutcome::locked) {
      // Every entry before offset has been compared: a later try goes on from there.
      if (outcome == lockoutcome::timedout) fileindexpos = offset;
      why = outcome == lockoutcome::timedout ? appendresult::locked : appendresult::notwritable;
      return indexlock::failed;
    }
    if (stillatname(hostfolder, fileindexname, held)) {
      host::status reserved = reservebeforewrite(fileindexhdl, offset, fileindexrecordsize, held);
      if (reserved) return indexlock::locked;
      why = writefailure(reserved.error());
      host::unlockregion(fileindexhdl, offset, fileindexrecordsize);
      return indexlock::failed;
    }
    // Replaced since the lookup (or removed, and then made again): the new file may hold the
    // name, so it is searched from its start.
    host::unlockregion(fileindexhdl, offset, fileindexrecordsize);
    auto replacement = host::opensharedrwcreatein(hostfolder, fileindexname);
    if (!replacement) {
      why = writefailure(replacement.error());
      return indexlock::failed;
    }
    fileindexhdl = std::move(*replacement);
    fileindexmade = true;  // perhaps made here, when the old one was removed
    if (scanindex(fileindexhdl, 0, name, offset)) return indexlock::alreadythere;
    if (std::chrono::steady_clock::now() >= deadline) {
      fileindexpos = offset;
      why = appendresult::locked;
      return indexlock::failed;
    }
  }
}

}  // namespace filebase
