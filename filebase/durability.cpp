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
// A copy whose data is known to be on the disk (the built-in copy syncs it before it takes its
// name) needs only its folder's sync; any other may never have been synced, and is.
#include "filebase/filebase.h"
#include "filebase/trueend.h"
#include "host/sync.h"

namespace filebase {

bool catalogue::syncstored(const storedcopy& stored) {
  // A second fdatasync of a synced file still costs a disk flush, about a tenth of a millisecond.
  if (stored.durable) return upload->syncnames().has_value();
  host::result<host::file> copy = host::openreadonlyin(upload->hostpath(), stored.file.name());
  if (!copy) return false;
  host::result<host::filefacts> opened = host::factsof(*copy);
  if (!opened || !opened->samefile(stored.file.facts)) return false;
  return host::synctogether([&] { return host::syncdata(*copy); },
                            [&] { return upload->syncnames(); })
      .has_value();
}

bool catalogue::syncstoreddata(const storedcopy& stored) {
  if (stored.durable) return true;
  host::result<host::file> copy = host::openreadonlyin(upload->hostpath(), stored.file.name());
  if (!copy) return false;
  host::result<host::filefacts> opened = host::factsof(*copy);
  if (!opened || !opened->samefile(stored.file.facts)) return false;
  return host::syncdata(*copy).has_value();
}

host::status catalogue::syncrecord() { return host::syncdata(filehdl); }

bool catalogue::syncfound(indexlookup& lookup) {
  return host::synctogether([&] { return host::syncdata(lookup.index_); },
                            [&] { return syncrecord(); })
      .has_value();
}

bool catalogue::syncindex(const host::file& index, bool made) {
  host::status synced = made ? host::synctogether([&] { return host::syncdata(index); },
                                                  [&] { return host::syncfolder(hostfolder); })
                             : host::syncdata(index);
  return synced.has_value();
}

}  // namespace filebase
