// What the upload folder holds under a file's name: before the copy (a name another file holds
// is never copied over), after it (the copy is there, whole, and is not the intake file itself),
// and when a run gives up (only the copy this call made is removed).
#include <algorithm>
#include <cstring>
#include <vector>

#include "dosshell/runcommand.h"
#include "filebase/filebase.h"
#include "host/dospath.h"
#include "host/filefacts.h"
#include "host/fileops.h"
#include "zip/zipentries.h"

namespace filebase {

namespace {

// Bytes per read when two files are compared.
constexpr std::size_t compareblock = 256 * 1024;

// The first length bytes of a and b are the same.
bool samebytes(const host::file& a, const host::file& b, std::uint64_t length) {
  std::vector<std::byte> left(compareblock), right(compareblock);
  for (std::uint64_t at = 0; at < length;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(compareblock, length - at));
    auto gotleft = host::readat(a, at, std::span(left.data(), want));
    auto gotright = host::readat(b, at, std::span(right.data(), want));
    if (!gotleft || !gotright || *gotleft != want || *gotright != want) return false;
    if (std::memcmp(left.data(), right.data(), want) != 0) return false;
    at += want;
  }
  return true;
}

}  // namespace

catalogue::leftover catalogue::uploadleftover(std::string_view name) {
  host::result<host::namedfile> there = host::entryin(hostupfolder, name);
  if (!there) return leftover::none;
  const host::filefacts& facts = there->facts;
  if (facts.samefile(noted)) return leftover::intake;
  // Only what this system's own copy left there, uncatalogued, stands for the copy: the whole
  // file when a run ended before its record, its beginning when the copy itself was cut short,
  // another pack of the same members when its source was repacked since.
  // The exact spelling's lookup found nothing; another spelling has an index entry of its own.
  leftoverlength = facts.length;
  if (!facts.regular) return leftover::taken;
  if (there->name() != name && indexholds(there->name())) return leftover::taken;
  if (facts.length <= noted.length && intakebeginswith(name, there->name(), facts.length)) {
    if (facts.length != noted.length) return leftover::unfinished;
    return facts.stamp == noted.stamp ? leftover::complete : leftover::redated;
  }
  return samemembers(name, there->name()) ? leftover::repacked : leftover::taken;
}

bool catalogue::samemembers(std::string_view name, std::string_view uploadname) {
  auto intake = zipfile::zipentries(host::mapdospath(name));
  auto stored = zipfile::zipentries(host::mapnamein(hostupfolder, uploadname));
  if (!intake || !stored || intake->empty()) return false;
  auto byname = [](const zipfile::zipentry& a, const zipfile::zipentry& b) {
    return a.name < b.name;
  };
  std::sort(intake->begin(), intake->end(), byname);
  std::sort(stored->begin(), stored->end(), byname);
  return *intake == *stored;
}

std::optional<host::namedfile> catalogue::storedcopy(std::string_view name) {
  host::result<host::namedfile> stored = host::entryin(hostupfolder, name);
  if (!stored) {
    // The copy looked the folder up afresh: so does the check before it gives up.
    hostupfolder = host::mapdospath(uppath);
    stored = host::entryin(hostupfolder, name);
  }
  if (!stored || !stored->facts.regular || stored->facts.samefile(noted) ||
      stored->facts.length != storedlength) {
    return std::nullopt;
  }
  return *std::move(stored);
}

bool catalogue::intakeunchanged(std::string_view name) { return host::unchangedsince(name, noted); }

bool catalogue::intakebeginswith(std::string_view name, std::string_view uploadname,
                                 std::uint64_t length) {
  auto intake = host::openreadonly(name);
  auto stored = host::openreadonlyin(hostupfolder, uploadname);
  return intake && stored && samebytes(*intake, *stored, length);
}

void catalogue::dropcopy(std::string_view name, bool holdingindexend) {
  // A run catalogues a file of the upload folder only while it holds the end of the name's
  // index locked, after finding it there. Under that lock no other run can be about to catalogue
  // this copy; without it, one that did so meanwhile shows in the index, and the copy stays.
  if (!holdingindexend && indexholds(name)) return;
  host::result<host::namedfile> stored = host::entryin(hostupfolder, name);
  if (!stored || !stored->facts.regular) return;
  // The intake file as it is now: when it was replaced, the noted one's inode number is free,
  // and the copy may well have been given it.
  host::result<host::filefacts> intake = host::factsof(name);
  if (intake && intake->samefile(stored->facts)) return;
  host::removefilein(hostupfolder, stored->name());
}

appendresult catalogue::alreadycatalogued(std::string_view name) {
  // The stored file may be this run's own copy or another node's; either way the intake copy
  // may go only when the stored bytes are its own, and once they, their record and their entry
  // are on the disk: another node may not have synced them yet.
  std::optional<host::namedfile> stored = storedcopy(name);
  if (!stored || !intakebeginswith(name, stored->name(), noted.length)) {
    return notcatalogued(appendresult::nametaken, name);
  }
  if (!syncstored(*stored)) return notcatalogued(appendresult::basenotsynced, name);
  if (!syncfound(name)) return appendresult::basenotsynced;
  dosshell::runcommand("erase " + std::string(name) + " >NUL");
  return appendresult::catalogued;
}

}  // namespace filebase
