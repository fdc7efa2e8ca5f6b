#pragma once
// The names a mailer gives a file whose name is taken already in the folder it receives into:
// a number behind the whole name ("DUP.ZIP.1", "DUP.ZIP.2", ...), or the extension's last
// character made a digit ("DUP.ZI0" ... "DUP.ZI9"). A ticket names the file as it was sent, so
// its file may stand under one of these instead.

#include <string>
#include <string_view>
#include <vector>

namespace intake {

// True when candidate is one of the names a mailer gives a second file called name (ASCII case
// not counted, as DOS compares names).
bool ismailercopyname(std::string_view candidate, std::string_view name);

// The ordinary files of the working directory that stand under such a name, in the folder's own
// order; failing a read of the folder, those found so far.
std::vector<std::string> mailercopies(std::string_view name);

}  // namespace intake
