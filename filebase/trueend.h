#pragma once
// Where the next record or entry goes, and taking a lock there once it is the true end of a file
// that other nodes append to as well. Used by the catalogue alone.

#include <chrono>
#include <cstdint>
#include <limits>

#include "filebase/records.h"
#include "host/file.h"
#include "host/fileops.h"

namespace filebase {

inline constexpr unsigned lockretrymilliseconds = 20;

inline std::uint64_t recordplace(std::uint64_t length) {
  // A torn tail is overwritten: the record goes where its number says.
  return length / filerecordsize * filerecordsize;
}

inline std::uint64_t entryplace(std::uint64_t length) {
  // After a torn last entry, the next whole multiple.
  return (length + fileindexrecordsize - 1) / fileindexrecordsize * fileindexrecordsize;
}

enum class lockoutcome { locked, timedout, failed, stop };

// Locks length bytes at offset once offset is the true end of the file (as placeof reads the
// file's length), retrying a refused lock until waituntil, and following an end that moves
// until deadline (waituntil at or before it); held is what the file's facts were under the lock.
// When the end has moved, moved(from, to) is asked whether to follow it (under the lock, or
// after a refusal); false stops.
template <class placefn, class movedfn>
lockoutcome lockattrueend(const host::file& f, std::uint64_t& offset, std::size_t length,
                          std::chrono::steady_clock::time_point waituntil,
                          std::chrono::steady_clock::time_point deadline, placefn placeof,
                          movedfn moved, host::filefacts& held) {
  for (;;) {
    if (host::lockregion(f, offset, length)) {
      auto facts = host::factsof(f);
      if (!facts) {
        host::unlockregion(f, offset, length);
        return lockoutcome::failed;
      }
      std::uint64_t end = placeof(facts->length);
      if (end == offset) {
        held = *facts;
        return lockoutcome::locked;
      }
      bool follow = moved(offset, end);
      host::unlockregion(f, offset, length);
      if (!follow) return lockoutcome::stop;
      offset = end;
      if (std::chrono::steady_clock::now() >= deadline) return lockoutcome::timedout;
      continue;  // another node appended: try the new end at once
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return lockoutcome::timedout;
    // Refused where the end was thought to be: when the end has moved on (a node appended and
    // still holds what it wrote), the new end is tried instead of waiting on a record not ours.
    if (auto filelength = host::filelength(f)) {
      std::uint64_t end = placeof(*filelength);
      if (end > offset) {
        if (!moved(offset, end)) return lockoutcome::stop;
        offset = end;
        continue;
      }
    }
    if (now >= waituntil) return lockoutcome::timedout;
    host::sleepmilliseconds(lockretrymilliseconds);
  }
}

// Gives a region about to be written its storage first, unless the file holds that much already:
// a write that the disk has no room for then fails before anything is written, not halfway
// between the record and its entry.
inline host::status reservebeforewrite(const host::file& f, std::uint64_t offset,
                                       std::uint64_t length, const host::filefacts& held) {
  if (offset + length <= held.allocated) return {};
  return host::reserveregion(f, offset, length);
}

// Cuts off what a write left in the length bytes at offset, which the caller holds locked: a
// write that failed, or one that could not be made durable. Only while no other node holds
// anything beyond them: a node that appends after a torn tail may already write past it. The
// caller's own lock stays as it was.
inline void cutfailedwrite(const host::file& f, std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t beyond = std::numeric_limits<std::int64_t>::max();
  if (!host::lockregion(f, offset + length, beyond - offset - length)) return;
  if (auto now = host::filelength(f); now && *now > offset) host::truncateto(f, offset);
  host::unlockregion(f, offset + length, beyond - offset - length);
}

}  // namespace filebase
