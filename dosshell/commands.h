#pragma once
// The interpreter's commands: one table entry per command name, each a small function.

#include <cstdio>
#include <string_view>

#include "dosshell/dosshell.h"

namespace dosshell {

// Where a command's console text goes: standard output, or nowhere under ">NUL".
class console {
 public:
  explicit console(bool discard) : discard_(discard) {}
  bool discarded() const { return discard_; }
  void print(std::string_view text) const;

 private:
  bool discard_;
};

using commandfunction = int (*)(const commandline& command, const console& out);

struct commandentry {
  std::string_view name;  // upper case
  commandfunction run;
};

// The entry for a command name (its last path component, compared without regard to case), or
// nullptr for an unknown command.
const commandentry* findcommand(std::string_view name);

}  // namespace dosshell
