#pragma once
// The console: standard output, where the run's messages, progress names and its own lines go.
//
// The board's messages begin with a line break and end without one, and each progress name
// begins with a carriage return, so that on a terminal one name overwrites the last. A line of
// this system's own (a reason a file waits, a run that does nothing) also ends with a line break:
// the next progress name then starts on a line of its own instead of overwriting it.

#include <string_view>

namespace host {

// Prints a line of this system's own: a line break, the text, a line break.
void ownline(std::string_view text);

}  // namespace host
