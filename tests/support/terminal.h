#pragma once
// What a terminal shows of the bytes a program wrote to it.

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The screen's lines after the bytes, as a terminal draws them: a carriage return goes back to
// the start of the line, a line break to the start of a new one (the terminal driver turns it
// into both), and any other byte writes over the one under the cursor. Trailing blanks, which
// a terminal does not show, are dropped.
std::vector<std::string> terminalscreen(std::string_view bytes);

}  // namespace testsupport
