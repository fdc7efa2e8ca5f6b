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

#include "dosshell/runnames.h"
#include "filebase/filebase.h"
#include "filebase/trueend.h"
#include "host/filefacts.h"
#include "host/fileops.h"
#include "host/sync.h"

namespace filebase {

namespace {

// Records per read when FILEBASE.DAT is searched: about 1 MB.
constexpr std::size_t searchrecords = 3102;

// The file at name in hostfolder is the one f has open.
bool stillatname(const std::string& hostfolder, std::string_view name,
                 const host::filefacts& held) {
  host::result<host::namedfile> atname = host::entryin(hostfolder, name);
  return atname && atname->facts.samefile(held);
}

// What a write that failed with error tells a caller.
appendresult writefailure(int error) {
  return error == ENOSPC || error == EDQUOT ? appendresult::diskfull : appendresult::notwritable;
}

}  // namespace

host::result<std::uint64_t, appendresult> catalogue::lockrecordend(
    std::uint64_t offset, std::chrono::steady_clock::time_point deadline, bool follow) {
  host::filefacts held;
  for (;;) {
    auto outcome = lockattrueend(
        filehdl, offset, filerecordsize, deadline, deadline, recordplace,
        [](std::uint64_t, std::uint64_t) { return true; }, held);
    if (outcome == lockoutcome::timedout) return host::failure{appendresult::locked};
    if (outcome != lockoutcome::locked) return host::failure{appendresult::notwritable};
    if (stillatname(hostfolder, dosshell::datafile, held)) break;
    host::unlockregion(filehdl, offset, filerecordsize);
    if (!follow) return host::failure{appendresult::locked};
    if (host::entryin(hostfolder, dosshell::datafile)) {
      auto replacement = host::opensharedrwin(hostfolder, dosshell::datafile);
      if (!replacement) return host::failure{writefailure(replacement.error())};
      filehdl = std::move(*replacement);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return host::failure{appendresult::notwritable};  // gone, and not back in time
    } else {
      host::sleepmilliseconds(lockretrymilliseconds);
    }
  }
  host::status reserved = reservebeforewrite(filehdl, offset, filerecordsize, held);
  if (reserved) return offset;
  host::unlockregion(filehdl, offset, filerecordsize);
  return host::failure{writefailure(reserved.error())};
}

host::result<std::int32_t, appendresult> catalogue::writerecord(std::uint64_t offset,
                                                                const filerecord& record) {
  if (host::status written = host::writeat(filehdl, offset, encode(record)); !written) {
    cutfailedwrite(filehdl, offset, filerecordsize);  // part of a record may be out
    return host::failure{writefailure(written.error())};
  }
  recordend = offset + filerecordsize;
  return static_cast<std::int32_t>(offset / filerecordsize);
}

host::result<catalogue::places, catalogue::notplaced> catalogue::lockplaces(
    indexlookup& lookup, std::chrono::milliseconds patience, bool follow) {
  // The end is confirmed under the lock, so the place expected after the last write serves as
  // the first try without asking for the length first.
  places held{recordend, 0};
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    host::result<std::uint64_t, appendresult> record = lockrecordend(held.record, deadline, follow);
    if (!record) return host::failure{notplaced{false, record.error()}};
    held.record = *record;
    // The index end is only tried while the record's place is held, never waited for (an end
    // that moved, or an index replaced, is followed at once): a node that holds it may be
    // waiting for this very place, as a board's program appending a file takes its record's
    // place first, as this does. Refused, both go and are tried again shortly.
    host::result<std::uint64_t, notplaced> entry =
        lockindexend(lookup, std::chrono::steady_clock::now(), deadline);
    if (entry) {
      held.entry = *entry;
      return held;
    }
    host::unlockregion(filehdl, held.record, filerecordsize);
    if (entry.error().indexed || entry.error().why != appendresult::locked ||
        std::chrono::steady_clock::now() >= deadline) {
      return host::failure{entry.error()};
    }
    host::sleepmilliseconds(lockretrymilliseconds);
  }
}

host::result<void, appendresult> catalogue::writeentry(const host::file& index,
                                                       std::uint64_t offset,
                                                       const fileindexrecord& entry) {
  host::status written = host::writeat(index, offset, encode(entry));
  if (written) return {};
  return host::failure{writefailure(written.error())};
}

void catalogue::markdeleted(std::uint64_t offset, filerecord record) {
  record.deleteflag = 1;
  // On the disk as soon as it can be: the file waits, and the next run writes it a record of its
  // own, beside which this one must not stand as a second live one.
  if (host::writeat(filehdl, offset, encode(record))) host::syncdata(filehdl);
}

std::optional<std::int32_t> catalogue::unindexedrecord(std::string_view name,
                                                       std::string_view location,
                                                       std::uint64_t size) {
  return lastrecord([&](const filerecord& r) {
    return r.file.view() == name && r.filelocation.view() == location && r.filesize == size &&
           r.deleteflag == 0;
  });
}

std::optional<std::int32_t> catalogue::lastrecord(
    const std::function<bool(const filerecord&)>& wanted) {
  // The file base as it is at its name now; the last record written is near its end.
  if (auto atname = host::entryin(hostfolder, dosshell::datafile)) {
    auto current = host::factsof(filehdl);
    if (!current || !current->samefile(atname->facts)) {
      if (auto replacement = host::opensharedrwin(hostfolder, dosshell::datafile))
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
      if (wanted(decodefilerecord(bytes))) {
        return static_cast<std::int32_t>((start + at) / filerecordsize - 1);
      }
    }
    end = start;
  }
  return std::nullopt;
}

std::optional<filerecord> catalogue::readrecord(std::int32_t number) {
  if (number < 0) return std::nullopt;
  filerecordbytes bytes;
  auto got = host::readat(filehdl, static_cast<std::uint64_t>(number) * filerecordsize, bytes);
  if (!got || *got != filerecordsize) return std::nullopt;
  return decodefilerecord(bytes);
}

host::result<std::uint64_t, catalogue::notplaced> catalogue::lockindexend(
    indexlookup& lookup, std::chrono::steady_clock::time_point waituntil,
    std::chrono::steady_clock::time_point deadline) {
  auto failed = [](appendresult why) { return host::failure{notplaced{false, why}}; };
  if (!lookup.index_.isopen()) {
    // A missing index is made, or this file could never be found by name.
    if (lookup.indexname_.empty()) return failed(appendresult::notwritable);
    auto f = host::opensharedrwcreatein(hostfolder, lookup.indexname_);
    if (!f) return failed(writefailure(f.error()));
    lookup.index_ = std::move(*f);
    lookup.writable_ = true;
    lookup.made_ = true;
    lookup.end_ = 0;
  }
  std::uint64_t offset = lookup.end_;
  for (;;) {
    bool seen = false;
    // Entries added by other nodes since the lookup are compared too.
    auto moved = [&](std::uint64_t from, std::uint64_t to) {
      if (to < from) return true;
      scanned scan = scanindex(lookup.index_, from, lookup.name_);
      seen = scan.found;
      if (seen) lookup.record_ = scan.record;
      return !seen;
    };
    host::filefacts held;
    auto outcome = lockattrueend(lookup.index_, offset, fileindexrecordsize, waituntil, deadline,
                                 entryplace, moved, held);
    if (outcome == lockoutcome::stop && seen) return host::failure{notplaced{true}};
    if (outcome != lockoutcome::locked) {
      // Every entry before offset has been compared: a later try goes on from there.
      if (outcome == lockoutcome::timedout) lookup.end_ = offset;
      return failed(outcome == lockoutcome::timedout ? appendresult::locked
                                                     : appendresult::notwritable);
    }
    if (stillatname(hostfolder, lookup.indexname_, held)) {
      host::status reserved = reservebeforewrite(lookup.index_, offset, fileindexrecordsize, held);
      if (reserved) return offset;
      host::unlockregion(lookup.index_, offset, fileindexrecordsize);
      return failed(writefailure(reserved.error()));
    }
    // Replaced since the lookup (or removed, and then made again): the new file may hold the
    // name, so it is searched from its start, and its names kept for the lookups to come.
    host::unlockregion(lookup.index_, offset, fileindexrecordsize);
    auto replacement = host::opensharedrwcreatein(hostfolder, lookup.indexname_);
    if (!replacement) return failed(writefailure(replacement.error()));
    lookup.index_ = std::move(*replacement);
    lookup.made_ = true;  // perhaps made here, when the old one was removed
    scanned scan = knownnames.find(hostfolder, lookup.indexname_, lookup.index_, lookup.name_);
    offset = scan.end;
    if (scan.found) {
      lookup.record_ = scan.record;
      return host::failure{notplaced{true}};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lookup.end_ = offset;
      return failed(appendresult::locked);
    }
  }
}

}  // namespace filebase
