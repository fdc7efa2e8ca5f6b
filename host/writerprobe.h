#pragma once
// Whether some process still holds a file open for writing: on DOS such a file cannot be taken,
// and on the host a file copied while its writer goes on is copied cut short.

#include "host/file.h"

namespace host {

enum class writerstate {
  none,     // nobody holds it open for writing
  writing,  // someone does, or it was replaced since it was looked at
  unknown,  // this host cannot tell (no leases here, or not permitted): only later looks can
};

// Asks for a read lease on the file open read-only in f, which the host refuses while any
// descriptor of the file is open for writing (this process's own as well), and gives it back at
// once. Nothing is opened: a file another process held under a write lease could not have been
// opened without waiting (see openplain), and is being written.
writerstate probewriters(const file& f);

}  // namespace host
