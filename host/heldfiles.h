#pragma once
// What the run holds open under the names its command lines give: an upload it has checked, the
// ZIP it made of one. The built-in interpreter's commands act on the file held under a name they
// are given instead of opening the name again, so that whatever has been put at that name since
// (a link, another file) is never reached; a name that nothing holds is looked up as always, and
// an outside interpreter (COMSPEC) knows of no holding at all. Each thread has holdings of its
// own, as a command runs on the thread that gives it.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/plainfile.h"
#include "host/result.h"

namespace host {

// Holds file under dosname for this thread's commands while it lives. A later holding of the
// same name stands in front of this one until it goes.
class holding {
 public:
  holding(std::string dosname, heldfile file);
  ~holding();
  holding(const holding&) = delete;
  holding& operator=(const holding&) = delete;

 private:
  std::uint64_t serial_;
};

// The file this thread holds under dosname (compared without regard to case), or nullptr.
heldfile heldunder(std::string_view dosname);

// A file that a command made under dosname, handed to the code that gave the command: the
// built-in pkzip's new archive, as it wrote it. One handed over later under the same name
// replaces it.
void handover(std::string dosname, plainfile made);
// What was handed over under dosname on this thread, taken; ENOENT when nothing was.
result<plainfile> takehandover(std::string_view dosname);

}  // namespace host
