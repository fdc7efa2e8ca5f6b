#pragma once
// Whether some process still holds a file open for writing: on DOS such a file cannot be taken,
// and on the host a file copied while its writer goes on is copied cut short.

#include "host/filefacts.h"

namespace host {

enum class writerstate {
  none,     // nobody holds it open for writing
  writing,  // someone does, or it was replaced since it was looked at
  unknown,  // this host cannot tell (no leases here, or not permitted): only later looks can
};

// Asks for a read lease, which the host refuses while any descriptor of the file is open for
// writing (this process's own as well), and gives it back at once. The file is the one a
// lookatfile gave; it is opened without following a link and without blocking, so no FIFO or
// device put there since is waited on, nor the break of a write lease that another process
// holds on it: such an open is refused, and the file is being written.
writerstate probewriters(const namedfile& file);

}  // namespace host
