#pragma once
// The ticket pass: every "TK*.TIC" in the working directory, its file converted, catalogued and
// moved; the ticket deleted, set aside as ".BAD" when its file is missing, or left in place.

#include "filebase/filebase.h"

namespace intake {

void ticketpass(filebase::catalogue& base);

}  // namespace intake
