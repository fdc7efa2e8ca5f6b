// Looking a name up in its index file.
#include <cerrno>

#include "dosshell/runnames.h"
#include "filebase/filebase.h"

namespace filebase {

catalogue::scanned catalogue::scanindex(const host::file& index, std::uint64_t offset,
                                        std::string_view name) {
  return scanfrom(index, offset, name, scanbuffer);
}

indexlookup catalogue::findindexentry(std::string_view name) {
  indexlookup lookup;
  lookup.name_ = name;
  if (name.empty()) return lookup;
  lookup.indexname_ = dosshell::indexfile(name);
  auto f = host::opensharedrwin(hostfolder, lookup.indexname_);
  lookup.writable_ = f.has_value();
  if (!f && (f.error() == EACCES || f.error() == EPERM || f.error() == EROFS)) {
    // An index this run may only read is still searched: a name it holds is catalogued.
    f = host::openreadonlyin(hostfolder, lookup.indexname_);
  }
  if (!f) return lookup;
  lookup.index_ = std::move(*f);
  // Only what this run has not read of the index yet is read.
  scanned scan = knownnames.find(hostfolder, lookup.indexname_, lookup.index_, name);
  lookup.found_ = scan.found;
  lookup.end_ = scan.end;
  lookup.record_ = scan.record;
  return lookup;
}

bool catalogue::indexholds(std::string_view name) {
  if (name.empty()) return false;
  std::string indexname = dosshell::indexfile(name);
  auto index = host::openreadonlyin(hostfolder, indexname);
  return index && knownnames.find(hostfolder, indexname, *index, name).found;
}

std::optional<filerecord> catalogue::liverecordof(const indexlookup& lookup) {
  if (!lookup.found_) return std::nullopt;
  auto islive = [&](const filerecord& r) {
    return r.file.view() == lookup.name_ && r.deleteflag == 0;
  };
  // The record the entry names; should it be another's (a board's program renumbered the
  // records, or the entry was torn), the last live one of the name.
  std::optional<filerecord> record;
  if (lookup.record_) record = readrecord(*lookup.record_);
  if (!record || !islive(*record)) {
    std::optional<std::int32_t> number = lastrecord(islive);
    record = number ? readrecord(*number) : std::nullopt;
  }
  return record;
}

std::optional<filerecord> catalogue::recordof(std::string_view name) {
  return liverecordof(findindexentry(name));
}

}  // namespace filebase
