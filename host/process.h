#pragma once
// Starting outside programs: always with an argument vector, never through a shell.

#include <string>
#include <vector>

namespace host {

struct spawnoptions {
  std::string workingdirectory;  // host path; empty for the current one
  bool discardoutput = false;    // stdout and stderr to /dev/null
  bool searchpath = true;        // false: argv[0] is run as given, never looked up on PATH
};

// Runs argv[0] (searched on PATH unless it holds a '/' or searchpath is off) with standard input from /dev/null, and
// waits. Returns its exit status, 128 + the signal when it was killed, or -1 when it could not be
// started.
int spawnandwait(const std::vector<std::string>& argv, const spawnoptions& options = {});

}  // namespace host
