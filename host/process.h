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
// started. The program starts with the default handling of SIGPIPE and SIGIO, whatever this
// process does with them; a standard output or error that is a pipe nobody reads any more is
// handed to it as /dev/null, so that a closed console cannot end it halfway.
int spawnandwait(const std::vector<std::string>& argv, const spawnoptions& options = {});

// The processors this process may run on, as its affinity says (taskset and container limits
// set it; the machine may have more), at least 1.
unsigned usablecores();

// A console that goes away (a pipe whose reader has closed) makes writes to it fail instead of
// ending this process: what is left of the run is not console work.
void ignorebrokenpipes();

}  // namespace host
