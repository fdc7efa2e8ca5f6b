#pragma once
// The ticket pass: every "TK*.TIC" in the working directory, its file converted, catalogued and
// moved; the ticket deleted, set aside as ".BAD" when its file is missing, or left in place.

#include "filebase/filebase.h"
#include "intake/runfiles.h"

namespace intake {

// own: the run's files, never taken as uploads. Without it, those of base.
void ticketpass(filebase::catalogue& base, const runfiles& own);
void ticketpass(filebase::catalogue& base);

}  // namespace intake
