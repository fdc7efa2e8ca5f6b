#pragma once
// One file's road into the file base, the same from either pass: converted to a ZIP, noted,
// looked up, then erased as already there or described and catalogued, each step only once the
// one before it is done and on the disk. The passes give it what differs between them and turn
// its fate into their own marks: a FILES.BBS marker, a deleted or kept ticket.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "convert/unpackahead.h"
#include "filebase/filebase.h"
#include "host/filefacts.h"
#include "host/plainfile.h"

namespace intake {

enum class fate {
  catalogued,  // copied to the upload folder, its record and entry written, the intake copy gone
  foundthere,  // the file base held the name already: the intake copy erased
  waits,       // left for a later run as it was (or as its new ZIP, when it has no description)
};

struct howtotake {
  std::string_view tag;       // area tag of the record
  std::string_view uploader;  // its uploader
  // Asked for after the lookup, when the name is new: the description lines, or nothing when the
  // file has none and is to wait for one.
  std::function<std::optional<filebase::descriplines>()> describe;
  // False for a ticket that an earlier run set aside: a file another node catalogued meanwhile
  // is not erased on its word.
  bool erasefound = true;
  // The name the file is catalogued under when it stands under another: a ticket's file that
  // a mailer stored as "DUP.ZIP.1". Its kind, too, is the ticket's name's.
  std::optional<std::string> catalogueas;
  // Told the file's fate, and the name of the file the conversion left to catalogue: at once,
  // or, for a file appended in a group, once the group is committed. The pass makes its mark
  // here, so that it follows whatever it stands for.
  std::function<void(fate, const std::string&)> done;
};

// name is a file in the working directory that is ready to be taken, a bare DOS name unless
// how.catalogueas gives the one to catalogue it under, and held the file under it as
// examinecandidate holds it: the file is taken through that open alone (nullptr when there is
// none, and the file waits with the catalogue's line). A new file joins the catalogue's group
// (filebase.h), which is committed once it is due; how.done is told every fate.
void takefile(filebase::catalogue& base, std::string& name, const host::heldfile& held,
              convert::unpackahead& ahead, const howtotake& how);

// Before a pass looks at a name (a listed file, a ticket's), the group is committed when a file
// of that stem waits in it: it may be that very file, still in the intake folder and not yet in
// the file base, or its repack's source.
void settlebefore(filebase::catalogue& base, std::string_view name);

}  // namespace intake
