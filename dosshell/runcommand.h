#pragma once
// The one way command lines reach the host's command interpreter.

#include <string_view>

namespace dosshell {

// Longest command line the interpreter accepts (its command tail holds 128 bytes).
inline constexpr std::size_t maxcommandline = 123;

// Flushes standard output, then runs one DOS command line and waits for it. With COMSPEC set,
// that program is run (no PATH search) with the arguments "/c" and the line; without it the
// line goes to the built-in interpreter in this process. A longer line than maxcommandline is
// not run. Returns the command's exit status, or -1 when it was not run.
int runcommand(std::string_view line);

// True when command lines go to the built-in interpreter (COMSPEC unset), whose copy is on the
// disk before it takes its name; an outside interpreter's copy may never have been synced.
bool runsbuiltin();

}  // namespace dosshell
