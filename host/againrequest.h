#pragma once
// A request to go through an intake folder once more, left by a run that found the folder held
// for the run that holds it: the trigger that started the refused run is then never lost.
//
// The request is an empty folder, .stowit-again, in the intake folder itself (no DOS file can
// have that name). Uploaders may write in the intake folder, and a run may be root's, so nothing
// here follows a name or writes into anything: the request is made with mkdir, which takes no
// name that is there already, whatever it is; looked at without following a link; and removed as
// an entry of the folder, a link as a link. Anything put there under that name counts as a
// request, which at worst costs the holder one more pass.
//
// The order that loses no request: the refused run leaves its request and then tries the folder
// once more; the holder takes the request away before its passes and, once it has let the folder
// go, looks for one and, finding one, takes the folder again for another round. A request left
// before the holder took it away is met by passes that start after it; one left later is seen
// when the holder lets go, or, when the holder has gone already, the refused run's own second
// try succeeds.

#include <string_view>

#include "host/folderlock.h"

namespace host {

inline constexpr std::string_view againrequestname = ".stowit-again";

// Leaves a request in the refused folder; true when one stands there now, this one or another's.
// False when none could be made (the folder not writable, say): the run then did nothing at all.
bool leaveagainrequest(const folderlock& refused);

// Whether a request stands in the folder.
bool againrequested(const folderlock& lock);

enum class againrequest {
  none,   // there was none
  taken,  // there was one, and it is gone
  stuck,  // one stands and cannot be removed (a folder with files in it, or no permission)
};
// Takes away the request that stands in the held folder, before the passes that answer it.
againrequest takeagainrequest(const folderlock& held);

}  // namespace host
