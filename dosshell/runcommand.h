#pragma once
// The one way command lines reach the host's command interpreter.

#include <cstddef>
#include <string>
#include <string_view>

#include "host/process.h"

namespace dosshell {

// Longest command line the interpreter accepts (its command tail holds 128 bytes).
inline constexpr std::size_t maxcommandline = 123;

// Flushes standard output, then runs one DOS command line and waits for it. With COMSPEC set,
// that program is run (no PATH search) with the arguments "/c" and the line; without it the
// line goes to the built-in interpreter in this process. A longer line than maxcommandline is
// not run. Returns the command's exit status, or notrunstatus when it was not run (statuses.h).
//
// Under the built-in interpreter, what the command and its tools print never reaches the
// console: the run's console holds its own lines alone, and the last of what was said goes into
// said, when given, for a caller that tells why a command failed. An interpreter named by
// COMSPEC writes to the console itself, as it would under DOS; said then stays empty.
int runcommand(std::string_view line, host::outputtail* said = nullptr);

// The line of what a command said that tells of its failure (an error, a bad CRC, a file not
// found...), the first there is, as a few words for a reason line: blanks run together, the
// working directory's host path taken out, at most failurewidth characters. "" when none does.
inline constexpr std::size_t failurewidth = 60;
std::string failurenote(std::string_view said);

// True when command lines go to the built-in interpreter (COMSPEC unset), which may run them side
// by side; an outside interpreter is given one at a time, as under DOS.
bool runsbuiltin();

}  // namespace dosshell
