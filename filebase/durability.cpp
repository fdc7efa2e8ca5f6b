// The order in which a file's catalogue reaches the disk. Data written is durable only once its
// file is synced, and a name made or renamed only once its folder is; before that either may
// reach the disk at any moment, or be lost in a power cut. So appendfile waits at three points:
//   1. after the copy, before the record: the stored copy's data and its name in the upload
//      folder. A record on the disk then always names a whole copy, and a whole copy that no
//      entry names is one whose record the next run looks for before it writes another;
//   2. after the record, before the entry: FILEBASE.DAT. An entry on the disk then always names
//      its record, never a number that a later record of another file would fill;
//   3. after the entry, before the erase: the index, and the file base folder when the index was
//      made for this file. The intake copy goes only once the file can be found by name.
// A file found catalogued already is erased only once that index and FILEBASE.DAT are on the
// disk, whoever wrote them (syncfound).
// The copy is synced here unless the built-in interpreter made it, which syncs it before it takes
// its name: an outside interpreter's copy may never have been, nor a copy a run left behind.
#include "filebase/filebase.h"
#include "filebase/trueend.h"
#include "host/sync.h"

namespace filebase {

bool catalogue::syncstored(const host::namedfile& stored, bool datasynced) {
  // A second fdatasync of a synced file still costs a disk flush, about a tenth of a millisecond.
  if (datasynced) return host::syncfolder(hostupfolder).has_value();
  host::result<host::file> copy = host::openreadonlyin(hostupfolder, stored.name());
  if (!copy) return false;
  host::result<host::filefacts> opened = host::factsof(*copy);
  if (!opened || !opened->samefile(stored.facts)) return false;
  return host::synctogether([&] { return host::syncdata(*copy); },
                            [&] { return host::syncfolder(hostupfolder); })
      .has_value();
}

host::status catalogue::syncrecord() { return host::syncdata(filehdl); }

bool catalogue::syncfound(std::string_view name) {
  host::status synced = host::synctogether([&] { return host::syncdata(fileindexhdl); },
                                           [&] { return syncrecord(); });
  if (!synced) return notcatalogued(appendresult::basenotsynced, name) == appendresult::catalogued;
  closeindex();
  return true;
}

bool catalogue::syncentry(std::uint64_t offset) {
  host::status synced = fileindexmade
                            ? host::synctogether([&] { return host::syncdata(fileindexhdl); },
                                                 [&] { return host::syncfolder(hostfolder); })
                            : host::syncdata(fileindexhdl);
  // An entry that may never reach the disk is not left for the board to find meanwhile.
  if (!synced) cutfailedwrite(fileindexhdl, offset, fileindexrecordsize);
  return synced.has_value();
}

}  // namespace filebase
