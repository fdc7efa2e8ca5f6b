// Lookup and append of one file at a time, sharing the file base with the board's other nodes.
#include "filebase/filebase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "dosshell/runcommand.h"
#include "filebase/trueend.h"
#include "host/console.h"
#include "host/dospath.h"

namespace filebase {

namespace {

// Whole entries per lookup read: about 64 KB.
constexpr std::size_t scanentries = 65536 / fileindexrecordsize;

// The name in an index entry of which only count bytes could be read.
std::string_view entryname(const std::byte* entry, std::size_t count) {
  const char* text = reinterpret_cast<const char*>(entry);
  std::size_t width = std::min<std::size_t>(count, 13);
  const void* zero = std::memchr(text, '\0', width);
  return std::string_view(
      text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : width);
}

std::string indexfilename(std::string_view name) { return std::string("FILEBASE.") + name.front(); }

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
  unnotedname = name;
  unnotedwhy = appendresult::nofacts;
  if (name.empty()) return false;
  host::filefacts facts;
  if (auto opened = host::openreadonly(name, facts); !opened) {
    int error = opened.error();
    if (error == ENOENT) unnotedwhy = appendresult::notthere;
    // Refused for another process's write lease: its holder is still writing the file.
    if (error == EWOULDBLOCK || error == EAGAIN) unnotedwhy = appendresult::changed;
    return false;
  }
  // filesize holds 32 bits; a longer file cannot be described truthfully.
  if (facts.length > std::numeric_limits<std::uint32_t>::max()) {
    unnotedwhy = appendresult::toolarge;
    return false;
  }
  unnotedname.clear();
  filebaserec.dateoful.set(dosdatetext(facts.stamp.date));
  filebaserec.filesize = static_cast<std::uint32_t>(facts.length);
  fileindexrecordrec.binarydate = binarydate(facts.stamp.date);
  noted = facts;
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
  fileindexmade = false;
  if (name.empty()) return false;
  fileindexname = indexfilename(name);
  auto f = host::opensharedrwin(hostfolder, fileindexname);
  fileindexwritable = f.has_value();
  if (!f && (f.error() == EACCES || f.error() == EPERM || f.error() == EROFS)) {
    // An index this run may only read is still searched: a name it holds is catalogued.
    f = host::openreadonlyin(hostfolder, fileindexname);
  }
  if (!f) return false;
  fileindexhdl = std::move(*f);
  return scanindex(fileindexhdl, 0, name, fileindexpos);
}

bool catalogue::indexholds(std::string_view name) {
  if (name.empty()) return false;
  auto index = host::openreadonlyin(hostfolder, indexfilename(name));
  std::uint64_t ignored;
  return index && scanindex(*index, 0, name, ignored);
}

void catalogue::closeindex() { fileindexhdl.close(); }

appendresult catalogue::notcatalogued(appendresult why, std::string_view name) {
  closeindex();
  const char* reason = "";
  std::string where;
  switch (why) {
    case appendresult::catalogued: return why;
    case appendresult::nofacts: reason = "Cannot be opened"; break;
    case appendresult::notthere: reason = "Not in the intake folder"; break;
    case appendresult::toolarge: reason = "Too large for the file base (4 GiB or more)"; break;
    case appendresult::notcopied:
      where = "Copy to " + uppath + " failed";
      reason = where.c_str();
      break;
    case appendresult::samefile:
      where = "The file itself is in " + uppath;
      reason = where.c_str();
      break;
    case appendresult::nametaken:
      where = "Name taken in " + uppath;
      reason = where.c_str();
      break;
    case appendresult::changed: reason = "Still being written"; break;
    case appendresult::locked: reason = "File base locked"; break;
    case appendresult::notwritable: reason = "File base not writable"; break;
    case appendresult::diskfull: reason = "File base disk full"; break;
    case appendresult::copynotsynced:
      where = "Copy to " + uppath + " not synced to disk";
      reason = where.c_str();
      break;
    case appendresult::basenotsynced: reason = "File base not synced to disk"; break;
  }
  host::ownline(std::string(reason) + ": " + std::string(name) + " not catalogued");
  return why;
}

appendresult catalogue::appendfile(std::string_view name, std::string_view tag,
                                   std::string_view uploader, const descriplines& lines) {
  if (factsname.empty() || factsname != name) {
    return notcatalogued(unnotedname == name ? unnotedwhy : appendresult::nofacts, name);
  }
  factsname.clear();

  filebaserec.file.set(name);
  filebaserec.id.set(tag);
  filebaserec.uploadedby.set(uploader);
  filebaserec.timesdled = 0;
  filebaserec.filelocation.set(uppath + "\\" + std::string(name));
  filebaserec.lastdl.set("00/00/00");
  filebaserec.freefile = 0;
  filebaserec.deleteflag = 0;
  filebaserec.descrip = makedescrip(lines);
  fileindexrecordrec.file.set(name);
  fileindexrecordrec.id.set(tag);

  // An index this run can only read would refuse the entry: nothing is copied for it.
  if (fileindexhdl.isopen() && !fileindexwritable)
    return notcatalogued(appendresult::notwritable, name);

  // The copy goes only where it replaces nothing but a copy of this file that a run cut short
  // left behind; the built-in copy would match another spelling of the name and overwrite it.
  leftover there = uploadleftover(name);
  storedlength = noted.length;
  bool copied = false;
  bool copysynced = false;  // the built-in copy made the stored copy and synced its data
  switch (there) {
    case leftover::taken: return notcatalogued(appendresult::nametaken, name);
    case leftover::intake: return notcatalogued(appendresult::samefile, name);
    case leftover::complete: break;
    case leftover::repacked:
      // A record written for it before a run ended without its entry describes it: it stays.
      if (unindexedrecord(name, leftoverlength)) {
        storedlength = leftoverlength;
        break;
      }
      [[fallthrough]];
    case leftover::none:
    case leftover::redated:
    case leftover::unfinished:
      // A copy that failed may leave an earlier run's copy in place, whose data nobody synced.
      copysynced =
          dosshell::runcommand("copy " + std::string(name) + " " + uppath + " >NUL") == 0 &&
          dosshell::runsbuiltin();
      copied = true;
      break;
  }
  // A file that changed since its facts were noted is still being written: a later run takes
  // it. A copy that is not there whole is left to a later run as well.
  if (!intakeunchanged(name)) {
    if (copied) dropcopy(name, false);
    return notcatalogued(appendresult::changed, name);
  }
  std::optional<host::namedfile> stored = storedcopy(name);
  if (!stored) return notcatalogued(appendresult::notcopied, name);
  // The copy and its name are on the disk before anything names them (durability.cpp).
  if (!syncstored(*stored, copysynced)) {
    if (copied) dropcopy(name, false);
    return notcatalogued(appendresult::copynotsynced, name);
  }

  // A copy that replaced a whole one of a run cut short stays when the file is left for later,
  // whole and synced: that run's record may name it, and the next run indexes it under that
  // record. Taken away, the record would be left naming nothing and the next copy get another.
  bool owncopy = copied && there != leftover::redated;

  // The places of the record and of its entry are both held before the record is written and
  // until the entry is: a record is then never left without its entry when the index stays
  // locked, and a name that another node catalogued meanwhile gets neither a second record nor
  // a second entry.
  std::uint64_t recordat = 0;
  std::uint64_t entryat = 0;
  appendresult why = appendresult::notwritable;
  switch (lockplaces(name, recordat, entryat, why)) {
    case indexlock::alreadythere: return alreadycatalogued(name);
    case indexlock::failed:
      if (owncopy) dropcopy(name, false);
      return notcatalogued(why, name);
    case indexlock::locked: break;
  }
  auto release = [&] {
    host::unlockregion(filehdl, recordat, filerecordsize);
    host::unlockregion(fileindexhdl, entryat, fileindexrecordsize);
  };
  auto giveup = [&](appendresult reason) {
    if (owncopy) dropcopy(name, true);
    release();
    return notcatalogued(reason, name);
  };
  // Runs catalogue a stored file only under this lock and after seeing it here, and remove
  // their own copy under it or after reading the index once more: so it is looked at again now,
  // and must still be the copy just synced.
  if (std::optional<host::namedfile> still = storedcopy(name);
      !still || !still->facts.samefile(stored->facts)) {
    release();
    return notcatalogued(appendresult::notcopied, name);
  }

  // A whole copy left by a run cut short may already have its record, written just before the
  // run ended and its entry never was: that record is indexed instead of a second one. Only a
  // whole copy can have one, as a record is written only once its copy is on the disk.
  std::optional<std::int32_t> record;
  if (there == leftover::complete || there == leftover::redated || !copied) {
    record = unindexedrecord(name, storedlength);
  }
  if (!record && storedlength != noted.length) {
    release();  // the kept leftover's record is gone meanwhile; a later run copies afresh
    return notcatalogued(appendresult::notcopied, name);
  }
  bool recordwritten = false;
  if (!record) {
    if (std::optional<appendresult> failure = writerecord(recordat)) return giveup(*failure);
    recordwritten = true;
    record = uptr;
  }
  // The record is on the disk before an entry names it, and the entry before the erase.
  std::optional<appendresult> entryfailure;
  if (!syncrecord()) {
    entryfailure = appendresult::basenotsynced;
  } else {
    fileindexrecordrec.record = *record;
    entryfailure = writeentry(entryat);
    if (!entryfailure && !syncentry(entryat)) entryfailure = appendresult::basenotsynced;
  }
  if (entryfailure) {
    // A record that is out cannot be taken back from a file base that others append to; it is
    // marked deleted, so that it names no file of the upload folder.
    if (recordwritten) markdeleted(recordat);
    return giveup(*entryfailure);
  }
  release();
  closeindex();

  // Only now, with the record and entry in place, does the intake copy go.
  dosshell::runcommand("erase " + std::string(name) + " >NUL");
  return appendresult::catalogued;
}

}  // namespace filebase
