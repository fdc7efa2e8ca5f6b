// The one way command lines reach the host's command interpreter.
#include "dosshell/runcommand.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "dosshell/dosshell.h"
#include "host/process.h"
#include "host/spacerelease.h"

namespace dosshell {

int runcommand(std::string_view line) {
  // Messages already printed must precede the command's own.
  std::fflush(stdout);
  std::cout.flush();
  if (line.size() > maxcommandline) return -1;

  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr) return execute(line);

  // The outside interpreter sees the space of every file this run has removed.
  host::awaitreleases();
  host::spawnoptions options;
  options.searchpath = false;  // COMSPEC names the interpreter exactly
  return host::spawnandwait({comspec, "/c", std::string(line)}, options);
}

bool runsbuiltin() { return std::getenv("COMSPEC") == nullptr; }

}  // namespace dosshell
