// The line for each reason a file was not catalogued.
#include "filebase/appendresult.h"

namespace filebase {

// Turns an outcome into one console line: the switch picks the reason, and the last line adds the
// file's name. There is no default case, so a new outcome without its own would give a line that
// starts with a bare colon.
std::string notcataloguedline(appendresult why, std::string_view name, std::string_view uppath) {
  std::string reason;
  switch (why) {
    case appendresult::catalogued:
    // The file is in the file base by then; eraseintake prints its own line about the intake copy
    // that stayed.
    case appendresult::noterased: return "";
    case appendresult::nofacts: reason = "Cannot be opened"; break;
    case appendresult::notthere: reason = "Not in the intake folder"; break;
    // notefilefacts still takes 4294967295 bytes, the most a 32-bit length holds; one byte more
    // ends here.
    case appendresult::toolarge: reason = "Too large for the file base (4 GiB or more)"; break;
    case appendresult::notcopied: reason = "Copy to " + std::string(uppath) + " failed"; break;
    case appendresult::samefile: reason = "The file itself is in " + std::string(uppath); break;
    case appendresult::nametaken: reason = "Name taken in " + std::string(uppath); break;
    case appendresult::changed: reason = "Still being written"; break;
    case appendresult::locked: reason = "File base locked"; break;
    case appendresult::notwritable: reason = "File base not writable"; break;
    case appendresult::diskfull: reason = "File base disk full"; break;
    case appendresult::copynotsynced:
      reason = "Copy to " + std::string(uppath) + " not synced to disk";
      break;
    case appendresult::basenotsynced: reason = "File base not synced to disk"; break;
  }
  // With nametaken, A.ZIP and C:\UP this gives "Name taken in C:\UP: A.ZIP not catalogued".
  return reason + ": " + std::string(name) + " not catalogued";
}

}  // namespace filebase
