#pragma once
// The exit status. 0 whatever happened, as the board's tools expect; a caller that wants to act
// on a run (cron's "|| mail", systemd's failed units) asks for a status that tells, with
// STOWIT_EXIT_STATUS=1 in the environment.

#include "host/console.h"

namespace driver {

inline constexpr int exitwaiting = 1;      // the run went through, and left files waiting
inline constexpr int exitnothingdone = 2;  // the run did nothing

// True when the environment asks for a status that tells: STOWIT_EXIT_STATUS set, and neither
// empty nor "0".
bool statustells();

// The status for a run whose most serious line was of that kind.
int exitstatus(host::linekind worst);

}  // namespace driver
