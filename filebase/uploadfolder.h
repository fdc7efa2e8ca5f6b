#pragma once
// The upload folder as the catalogue sees it: what it holds under a file's name before the copy
// (a name another file holds is never copied over), the stored copy after it (there, whole, and
// not the intake file itself), and taking back a copy that is not to be catalogued.
//
// A file that no record names may be a sysop's as well as a copy that a run left uncatalogued
// when it was stopped; bytes alone cannot tell them apart, as any file's may begin like an
// upload's. So it stands for this file's copy only by a mark of the run's own: the copy's mark
// (host/filecopy.h), or a record written for it. The one exception replaces nothing: a file of
// this file's very bytes and date is taken as its copy as it is.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/filecopy.h"
#include "host/filefacts.h"
#include "host/plainfile.h"
#include "host/result.h"

namespace filebase {

// A copy of a file in the upload folder, as one look at it found it.
struct storedcopy {
  host::namedfile file;
  // Its data is on the disk already: the built-in copy synced it before it took its name. Any
  // other (an outside interpreter's, one a run left behind) may never have been.
  bool durable = false;
};

// What the upload folder holds under a file's name before the copy.
enum class leftover {
  none,        // nothing: the copy makes it
  complete,    // this file's very bytes and date, uncatalogued (a run cut short left it): it is
               // the copy, and nothing is replaced
  redated,     // this file's whole bytes under another date, marked or recorded as a copy a run
               // left (an outside copy sets the date last, or the intake file was stamped or
               // repacked again since): copied over
  unfinished,  // the beginning of this file, marked as a copy a run left cut short: copied over
  repacked,    // another pack of exactly this ZIP's members: the next run repacks a source
               // afresh, and an outside packer need not give the same bytes twice. Kept when
               // a record names it already, copied over when it is marked, taken otherwise
  taken,       // another file, or one that nothing marks as a copy of this one: its name is taken
  intake,      // the intake file itself: the upload folder is the intake folder
};

struct leftoverfound {
  leftover is = leftover::none;
  std::uint64_t length = 0;  // of what is there
};

class uploadfolder {
 public:
  // uppath as the settings give it, without a trailing backslash.
  explicit uploadfolder(std::string uppath);

  const std::string& dospath() const { return dospath_; }
  const std::string& hostpath() const { return hostpath_; }

  // What the folder holds under name, the intake file held whose facts are noted. indexed
  // tells whether another spelling found there has an index entry of its own; marked whether
  // the copy's mark was left there by a stopped run, and recorded whether a record that no
  // entry names describes a stored copy of a length.
  leftoverfound leftoverof(std::string_view name, const host::plainfile& intake,
                           const host::filefacts& noted,
                           const std::function<bool(std::string_view)>& indexed, bool marked,
                           const std::function<bool(std::uint64_t)>& recorded);

  // The folder's file under name when it can be the copy: an ordinary file of length bytes, and
  // not the intake file noted.
  std::optional<storedcopy> stored(std::string_view name, const host::filefacts& noted,
                                   std::uint64_t length);

  // The first length bytes of the intake file held equal the whole of uploadname here.
  bool intakebeginswith(const host::file& intake, std::string_view uploadname,
                        std::uint64_t length);

  // Removes the folder's file under name, unless it is the intake file as it is now.
  void drop(std::string_view name);

  // The copy's mark for name, taken (host/filecopy.h); EEXIST while another run places a copy of
  // that name.
  host::result<host::copymark> markcopy(std::string_view name);
  // Removes every mark that nobody holds and that stands beside no file, or beside one that
  // indexed says the file base holds.
  void sweepmarks(const std::function<bool(std::string_view)>& indexed);
  // True when the folder holds an ordinary file under name.
  bool holds(std::string_view name);

  // The names in the folder on the disk.
  host::status syncnames();

 private:
  std::string dospath_;
  std::string hostpath_;  // looked up once, and again when the copy seems to have gone astray
};

}  // namespace filebase
