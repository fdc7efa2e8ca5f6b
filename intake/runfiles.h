#pragma once
// The files a run works with itself: FILEBASE.DAT and its index files, FILES.BBS, the ZIP comment
// file and the tickets. On DOS none of them could be taken as an upload while the run has them
// open; here a list or a ticket could name one, under its own name or through a link or a second
// name, and the run would copy it away and erase it. So they are told apart by identity (device
// and inode), not by spelling. The scratch folder is a folder, and folders are never taken.

#include <cerrno>
#include <string>

#include "filebase/filebase.h"
#include "host/filefacts.h"
#include "host/textstream.h"

namespace intake {

class runfiles {
 public:
  // Notes what the run has open and where its files live. base, and list when there is one,
  // must outlive this; list is nullptr when the run has no FILES.BBS.
  runfiles(const filebase::catalogue& base, const host::textstream* list);

  // True when the file that candidate found is one of the run's own files as they are now,
  // index files and tickets that appeared since the run began included.
  bool isown(const host::namedfile& candidate) const;

 private:
  // A file with one name that is no link can be a family's member only under a member's name in
  // that family's folder, which needs no look at the folders' contents.
  bool isownbyname(const host::namedfile& candidate) const;
  bool isownbyidentity(const host::namedfile& candidate) const;

  const filebase::catalogue& base_;
  host::result<host::filefacts> list_ = host::failure{EBADF};     // FILES.BBS as open
  host::result<host::filefacts> intake_ = host::failure{ENOENT};  // the working directory
  // Of FILEBASE.DAT and the index files.
  host::result<host::filefacts> basefolder_ = host::failure{ENOENT};
  std::string commentpath_;  // host path of the comment file
  std::string commentname_;  // its name in commentfolder_
  host::result<host::filefacts> commentfolder_ = host::failure{ENOENT};
};

}  // namespace intake
