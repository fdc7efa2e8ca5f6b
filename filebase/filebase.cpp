// Lookup and append of one file at a time, sharing the file base with the board's other nodes.
#include "filebase/filebase.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "host/dospath.h"
#include "host/fileops.h"
#include "host/runcommand.h"

namespace filebase {

namespace {

// Whole entries per lookup read: about 64 KB.
constexpr std::size_t scanentries = 65536 / fileindexrecordsize;
constexpr unsigned lockretrymilliseconds = 20;

std::uint64_t recordplace(std::uint64_t length) {
  // A torn tail is overwritten: the record goes where its number says.
  return length / filerecordsize * filerecordsize;
}

std::uint64_t entryplace(std::uint64_t length) {
  // After a torn last entry, the next whole multiple.
  return (length + fileindexrecordsize - 1) / fileindexrecordsize * fileindexrecordsize;
}

// The name in an index entry of which only count bytes could be read.
std::string_view entryname(const std::byte* entry, std::size_t count) {
  const char* text = reinterpret_cast<const char*>(entry);
  std::size_t width = std::min<std::size_t>(count, 13);
  const void* zero = std::memchr(text, '\0', width);
  return std::string_view(text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                     : width);
}

enum class lockoutcome { locked, timedout, failed, stop };

// Locks length bytes at offset once offset is the true end of the file (as placeof reads the
// file's length), retrying a refused lock until the deadline. When the end has moved, moved(from,
// to) is asked whether to follow it (under the lock, or after a refusal); false stops.
template <class placefn, class movedfn>
lockoutcome lockattrueend(const host::file& f, std::uint64_t& offset, std::size_t length,
                          std::chrono::steady_clock::time_point deadline, placefn placeof,
                          movedfn moved) {
  for (;;) {
    if (host::lockregion(f, offset, length)) {
      auto filelength = host::filelength(f);
      if (!filelength) {
        host::unlockregion(f, offset, length);
        return lockoutcome::failed;
      }
      std::uint64_t end = placeof(*filelength);
      if (end == offset) return lockoutcome::locked;
      bool follow = moved(offset, end);
      host::unlockregion(f, offset, length);
      if (!follow) return lockoutcome::stop;
      offset = end;
      if (std::chrono::steady_clock::now() >= deadline) return lockoutcome::timedout;
      continue;  // another node appended: try the new end at once
    }
    if (std::chrono::steady_clock::now() >= deadline) return lockoutcome::timedout;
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
    host::sleepmilliseconds(lockretrymilliseconds);
  }
}

}  // namespace

std::optional<catalogue> catalogue::open(std::string path, std::string uppath) {
  auto f = host::opensharedrw(path + "FILEBASE.DAT");
  if (!f) return std::nullopt;
  catalogue c;
  auto length = host::filelength(*f);
  if (!length) return std::nullopt;
  c.recordend = recordplace(*length);
  c.filehdl = std::move(*f);
  c.hostfolder = host::mapdospath(path);
  c.hostupfolder = host::mapdospath(uppath);
  c.path = std::move(path);
  c.uppath = std::move(uppath);
  c.scanbuffer.resize(scanentries * fileindexrecordsize);
  return c;
}

bool catalogue::notefilefacts(std::string_view name) {
  factsname.clear();
  if (name.empty()) return false;
  host::filefacts facts;
  if (!host::openreadonly(name, facts)) return false;
  // filesize holds 32 bits; a longer file cannot be described truthfully.
  if (facts.length > std::numeric_limits<std::uint32_t>::max()) return false;
  filebaserec.dateoful.set(dosdatetext(facts.stamp.date));
  filebaserec.filesize = static_cast<std::uint32_t>(facts.length);
  fileindexrecordrec.binarydate = binarydate(facts.stamp.date);
  factsname = name;
  return true;
}

bool catalogue::scanindex(const host::file& index, std::uint64_t offset, std::string_view name,
                          std::uint64_t& end) {
  // Quick rejection on the first eight bytes of the name and its terminator, read as one word;
  // only candidates get the full comparison.
  std::array<unsigned char, 8> headbytes{}, maskbytes{};
  std::size_t headsize = std::min<std::size_t>(name.size() + 1, 8);
  std::copy_n(name.begin(), std::min(name.size(), headsize), headbytes.begin());
  std::fill_n(maskbytes.begin(), headsize, 0xff);
  std::uint64_t head, mask;
  std::memcpy(&head, headbytes.data(), 8);
  std::memcpy(&mask, maskbytes.data(), 8);

  std::uint64_t at = offset;
  for (;;) {
    auto got = host::readat(index, at, scanbuffer);
    if (!got || *got == 0) {
      end = at;
      return false;
    }
    for (std::size_t k = 0; k < *got; k += fileindexrecordsize) {
      std::size_t count = std::min(fileindexrecordsize, *got - k);
      const std::byte* entry = scanbuffer.data() + k;
      if (count == fileindexrecordsize) {
        std::uint64_t word;
        std::memcpy(&word, entry, 8);
        if ((word & mask) != head) continue;
      }
      if (entryname(entry, count) == name) {
        end = at + k + count;
        return true;
      }
    }
    at += entryplace(*got);
    // A short read is the end of the file; a torn last entry leaves at on the next multiple.
    if (*got < scanbuffer.size()) {
      end = at;
      return false;
    }
  }
}

bool catalogue::findindexentry(std::string_view name) {
  closeindex();
  fileindexpos = 0;
  fileindexname.clear();
  if (name.empty()) return false;
  fileindexname = std::string("FILEBASE.") + name.front();
  auto f = host::opensharedrwin(hostfolder, fileindexname);
  if (!f) return false;
  fileindexhdl = std::move(*f);
  return scanindex(fileindexhdl, 0, name, fileindexpos);
}

void catalogue::closeindex() { fileindexhdl.close(); }

bool catalogue::writerecord() {
  // The end is confirmed under the lock, so the place expected after the last write serves as
  // the first try without asking for the length first.
  std::uint64_t offset = recordend;
  auto deadline = std::chrono::steady_clock::now() + lockpatience_;
  auto outcome = lockattrueend(filehdl, offset, filerecordsize, deadline, recordplace,
                               [](std::uint64_t, std::uint64_t) { return true; });
  if (outcome != lockoutcome::locked) return false;
  uptr = static_cast<std::int32_t>(offset / filerecordsize);
  auto bytes = encode(filebaserec);
  bool written = host::writeat(filehdl, offset, bytes);
  host::unlockregion(filehdl, offset, filerecordsize);
  if (written) recordend = offset + filerecordsize;
  return written;
}

catalogue::indexlock catalogue::lockindexend(std::string_view name, std::uint64_t& offset) {
  if (!fileindexhdl.isopen()) {
    // A missing index is made, or this file could never be found by name.
    if (fileindexname.empty()) return indexlock::failed;
    auto f = host::opensharedrwcreatein(hostfolder, fileindexname);
    if (!f) return indexlock::failed;
    fileindexhdl = std::move(*f);
    fileindexpos = 0;
  }
  offset = fileindexpos;
  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + lockpatience_;
  // Entries added by other nodes since the lookup are compared too.
  auto moved = [&](std::uint64_t from, std::uint64_t to) {
    if (to < from) return true;
    std::uint64_t ignored;
    seen = scanindex(fileindexhdl, from, name, ignored);
    return !seen;
  };
  auto outcome = lockattrueend(fileindexhdl, offset, fileindexrecordsize, deadline, entryplace, moved);
  if (outcome == lockoutcome::stop && seen) return indexlock::alreadythere;
  return outcome == lockoutcome::locked ? indexlock::locked : indexlock::failed;
}

appendresult catalogue::appendfile(std::string_view name, std::string_view tag,
                                   std::string_view uploader, const descriplines& lines) {
  if (factsname.empty() || factsname != name) {
    closeindex();
    return appendresult::nofacts;
  }
  factsname.clear();

  std::string location = uppath + "\\" + std::string(name);
  filebaserec.file.set(name);
  filebaserec.id.set(tag);
  filebaserec.uploadedby.set(uploader);
  filebaserec.timesdled = 0;
  filebaserec.filelocation.set(location);
  filebaserec.lastdl.set("00/00/00");
  filebaserec.freefile = 0;
  filebaserec.deleteflag = 0;
  filebaserec.descrip = makedescrip(lines);

  host::runcommand("copy " + std::string(name) + " " + uppath + " >NUL");
  // Nothing is erased or written until the copy is there, whole.
  auto copied = host::regularfilelengthin(hostupfolder, name);
  // The copy looks the folder up afresh; so does the check before it gives up.
  if (!copied) copied = host::regularfilelength(location);
  if (!copied || *copied != filebaserec.filesize) {
    closeindex();
    return appendresult::notcopied;
  }
  host::runcommand("erase " + std::string(name) + " >NUL");

  auto notcatalogued = [&] {
    std::printf("\nFile base locked: %.*s not catalogued", static_cast<int>(name.size()),
                name.data());
    closeindex();
    return appendresult::locked;
  };
  // The index end is held from before the record until its entry is written: a record is then
  // never left without its entry when the index stays locked, and a name that another node
  // catalogued meanwhile gets neither a second record nor a second entry.
  fileindexrecordrec.file.set(name);
  fileindexrecordrec.id.set(tag);
  std::uint64_t entryat = 0;
  switch (lockindexend(name, entryat)) {
    case indexlock::alreadythere:
      closeindex();
      return appendresult::catalogued;
    case indexlock::failed:
      return notcatalogued();
    case indexlock::locked:
      break;
  }
  bool written = writerecord();
  if (written) {
    fileindexrecordrec.record = uptr;
    written = host::writeat(fileindexhdl, entryat, encode(fileindexrecordrec));
  }
  host::unlockregion(fileindexhdl, entryat, fileindexrecordsize);
  if (!written) return notcatalogued();
  closeindex();
  return appendresult::catalogued;
}

}  // namespace filebase
