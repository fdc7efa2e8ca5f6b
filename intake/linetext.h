#pragma once
// Where the text of a line read from FILES.BBS or a ticket ends.

#include <string_view>

namespace intake {

// A zero byte ends the text it stands in: the board's programs read these lines as C strings.
// The stream still reads the line to its line feed; only the text used stops at the zero.
inline std::string_view beforezero(std::string_view line) {
  return line.substr(0, line.find('\0'));
}

}  // namespace intake
