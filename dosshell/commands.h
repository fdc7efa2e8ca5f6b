#pragma once
// The interpreter's commands: one table entry per command name, each a small function.

#include <string_view>

#include "dosshell/dosshell.h"
#include "host/process.h"

namespace dosshell {

// Where a command's console text goes, its tools' included: standard output, nowhere under
// ">NUL", or kept aside for a caller that does not want it on the console.
class console {
 public:
  explicit console(bool discard) : discard_(discard) {}
  explicit console(host::outputtail& keep) : discard_(false), keep_(&keep) {}
  bool discarded() const { return discard_; }
  host::outputtail* kept() const { return keep_; }
  void print(std::string_view text) const;

 private:
  bool discard_;
  host::outputtail* keep_ = nullptr;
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
