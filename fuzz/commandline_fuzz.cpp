// Fuzzes the interpreter's command-line parser. A line it accepts must split into words that
// carry no blank and no operator character ('&' only inside a word, as in R&D.ZIP, never as a
// word of its own), so no name from outside can chain or redirect a command, and printing the
// parse back as a line must parse to the same command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dosshell/dosshell.h"

namespace {

bool clean(std::string_view word) {
  return word.find_first_of(" \t<>|;") == std::string_view::npos &&
         word.find_first_not_of('&') != std::string_view::npos;
}

// The piped text: no operator, and no '&' standing alone.
bool cleaninput(std::string_view text) {
  if (text.find_first_of("<>|;") != std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos && !clean(text.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  return true;
}

std::string reprinted(const dosshell::commandline& c) {
  std::string line;
  if (c.piped) line = "echo " + c.input + " | ";
  line += c.name;
  for (const std::string& arg : c.args) line += " " + arg;
  if (c.tonul) line += " >NUL";
  return line;
}

bool same(const dosshell::commandline& a, const dosshell::commandline& b) {
  return a.name == b.name && a.args == b.args && a.tonul == b.tonul && a.piped == b.piped &&
         a.input == b.input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  dosshell::commandline parsed;
  if (!dosshell::parsecommandline(line, parsed)) return 0;

  if (parsed.name.empty() || !clean(parsed.name)) std::abort();
  for (const std::string& arg : parsed.args) {
    if (arg.empty() || !clean(arg)) std::abort();
  }
  if (!parsed.piped && !parsed.input.empty()) std::abort();
  if (!cleaninput(parsed.input)) std::abort();

  dosshell::commandline again;
  if (!dosshell::parsecommandline(reprinted(parsed), again) || !same(parsed, again)) std::abort();
  return 0;
}
