#pragma once
// What the tests of the built-in commands and tools share: a console that shows nothing, and a
// command line of a name and its arguments.

#include <string>
#include <utility>
#include <vector>

#include "dosshell/commands.h"
#include "dosshell/dosshell.h"

namespace dosshelltest {

inline const dosshell::console quiet(true);

inline dosshell::commandline command(const char* name, std::vector<std::string> args) {
  dosshell::commandline c;
  c.name = name;
  c.args = std::move(args);
  return c;
}

}  // namespace dosshelltest
