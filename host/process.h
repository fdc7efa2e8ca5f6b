#pragma once
// Starting outside programs: always with an argument vector, never through a shell.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "host/result.h"

namespace host {

// What a program said, kept to its last bytes: enough to tell why it failed, never more memory
// than that however much it prints.
class outputtail {
 public:
  static constexpr std::size_t kept = 4096;
  void add(std::string_view more);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct spawnoptions {
  std::string workingdirectory;  // host path; empty for the current one
  bool discardoutput = false;     // stdout and stderr to /dev/null
  bool searchpath = true;         // false: argv[0] is run as given, never looked up on PATH
  outputtail* capture = nullptr;  // stdout and stderr into it instead (unless discarded)
  // The folder held open that the program starts in instead, when given: no name is looked up.
  const file* workingfolder = nullptr;
  // Open files the program is given as its descriptors 3, 4, ... in this order (as /dev/fd/3
  // and on it can open them by name), so that it reads the very file this process checked.
  std::vector<const file*> passed{};
};

// Runs argv[0] (searched on PATH unless it holds a '/' or searchpath is off) with standard input
// from /dev/null, and waits. Gives its exit status, or 128 + the signal when it was killed; fails
// when it could not be started (ENOENT: no such program) or waited for. The program starts with the
// default handling of SIGPIPE and SIGIO, whatever this process does with them; a standard output or
// error that is a pipe nobody reads any more is handed to it as /dev/null, so that a closed console
// cannot end it halfway. With capture, both go into one pipe that is read to its end (every program
// that holds it has closed it) before the program is waited for.
result<int> spawnandwait(const std::vector<std::string>& argv, const spawnoptions& options = {});

// The processors this process may run on, as its affinity says (taskset and container limits
// set it; the machine may have more), at least 1.
unsigned usablecores();

// A console that goes away (a pipe whose reader has closed) makes writes to it fail instead of
// ending this process: what is left of the run is not console work.
void ignorebrokenpipes();

}  // namespace host
