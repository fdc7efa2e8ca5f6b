// The board's comment tool: zipnote ZIP COMMENTFILE sets the archive's comment to the bytes of
// the comment file, as they are.
#include <cstddef>
#include <span>
#include <vector>

#include "host/dosshell/toolsupport.h"
#include "host/dosshell/tools.h"
#include "host/dosshell/zipcomment.h"
#include "host/file.h"

namespace dosshell {

int zipnote(const commandline& command, const console& out) {
  if (command.args.size() != 2) return 2;
  auto commentfile = host::openreadonly(command.args[1]);
  if (!commentfile) {
    out.print("\nCannot open " + command.args[1]);
    return 1;
  }
  // One byte more than a comment can hold tells a file that is too long. The buffer is kept from
  // one stamp to the next: clearing 64 KB for every file of a run was a measurable cost.
  static std::vector<std::byte> buffer(maxzipcomment + 1);
  auto got = host::readat(*commentfile, 0, buffer);
  if (!got || *got > maxzipcomment) {
    out.print("\nComment file unreadable or longer than 65535 bytes: " + command.args[1]);
    return 1;
  }
  std::span<const std::byte> comment(buffer.data(), *got);
  return stampzipcomment(absolutepath(command.args[0]), comment) == stamping::failed ? 1 : 0;
}

}  // namespace dosshell
