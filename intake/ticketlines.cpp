// How a ticket is read, and the names and tags made from it.
#include "intake/ticketlines.h"

#include <string>
#include <string_view>

namespace intake {

namespace {

// The first five characters, normally a keyword and a space, are skipped.
std::string textof(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line.size() <= 5 ? std::string() : std::string(line.substr(5));
}

}  // namespace

std::optional<ticket> readticket(const std::function<bool(std::string&)>& readnext) {
  ticket t;
  std::string line;
  for (int number = 1; number <= 5; ++number) {
    if (!readnext(line)) return std::nullopt;
    switch (number) {
      case 1: t.ticarea = textof(line).substr(0, 8); break;
      case 4: t.newfile = textof(line); break;
      case 5: t.descrip = textof(line).substr(0, 45); break;
      default: break;
    }
  }
  return t;
}

std::string_view areatag(std::string_view ticarea) {
  return ticarea.substr(0, 3) == "SDS" ? "OBBS" : "UPLD";
}

std::string_view ticketbasename(std::string_view ticname) {
  auto dot = ticname.rfind('.');
  return dot == std::string_view::npos ? ticname : ticname.substr(0, dot);
}

std::string setasidecommand(std::string_view ticname) {
  return "rename " + std::string(ticname) + " " + std::string(ticketbasename(ticname)) + ".BAD";
}

}  // namespace intake
