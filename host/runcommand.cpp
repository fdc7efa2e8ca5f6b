// The one way command lines reach the host's command interpreter.
#include "host/runcommand.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/dosshell/dosshell.h"
#include "host/process.h"
#include "host/spacerelease.h"

namespace host {

int runcommand(std::string_view line) {
  // Messages already printed must precede the command's own.
  std::fflush(stdout);
  std::cout.flush();
  if (line.size() > maxcommandline) return -1;

  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr) return dosshell::execute(line);

  // The outside interpreter sees the space of every file this run has removed.
  awaitreleases();
  spawnoptions options;
  options.searchpath = false;  // COMSPEC names the interpreter exactly
  return spawnandwait({comspec, "/c", std::string(line)}, options);
}

}  // namespace host
