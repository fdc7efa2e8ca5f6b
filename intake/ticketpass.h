#pragma once
// The ticket pass: every "TK*.TIC" in the working directory, its file checked against the
// ticket's "Crc" and "Size", converted, catalogued and moved; the ticket deleted, set aside as
// ".BAD" when its file is missing, or left in place. Then every "TK*.BAD" whose file has arrived
// since is handled the same way, except that it is never set aside again and erases nothing.

#include "filebase/filebase.h"
#include "intake/runfiles.h"

namespace intake {

// own: the run's files, never taken as uploads (base among them).
// With unpackahead, the next ticketed archive is unpacked while one is packed and catalogued
// (convert/unpackahead.h).
void ticketpass(filebase::catalogue& base, const runfiles& own, bool unpackahead = false);

}  // namespace intake
