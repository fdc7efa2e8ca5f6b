// Placeholder until the archivers are wired in: every outside tool reports failure.
#include "host/dosshell/tools.h"

namespace dosshell {

int lharc(const commandline&, const console&) { return 1; }
int pkxarc(const commandline&, const console&) { return 1; }
int arj(const commandline&, const console&) { return 1; }
int pkzip(const commandline&, const console&) { return 1; }
int zipnote(const commandline&, const console&) { return 1; }

}  // namespace dosshell
