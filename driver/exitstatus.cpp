// The exit status, 0 unless asked for one that tells.
#include "driver/exitstatus.h"

#include <cstdlib>
#include <string_view>

namespace driver {

bool statustells() {
  const char* setting = std::getenv("STOWIT_EXIT_STATUS");
  // The null test must come before the dereference. The match with "0" is exact, so "00", "no" or
  // "false" still ask for a status that tells.
  return setting != nullptr && *setting != '\0' && std::string_view(setting) != "0";
}

int exitstatus(host::linekind worst) {
  if (!statustells()) return 0;
  switch (worst) {
    case host::linekind::nothingdone: return exitnothingdone;
    case host::linekind::waits: return exitwaiting;
    case host::linekind::message:
    case host::linekind::progress:
    case host::linekind::note: return 0;
  }
  // Reached only by a value matching no case; without a default, compilers can warn when a new
  // kind is not handled.
  return 0;
}

}  // namespace driver
