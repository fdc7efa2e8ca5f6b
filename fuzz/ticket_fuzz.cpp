// Fuzzes the ticket reader over a ticket as the text stream hands it over (carriage returns
// dropped, a Ctrl-Z ends it, lines in pieces of 79), and the set-aside command over fuzzed
// ticket names. A ticket gives its fields from lines 1, 4 and 5 alone, each within its width
// and without a line end; and the rename command either names exactly the ticket and its .BAD
// or is refused by the interpreter, so no ticket name can steer it at another file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/dosshell/dosshell.h"
#include "host/dossearch.h"
#include "intake/ticketlines.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> pieces(std::string_view input) {
  std::string text;
  for (char c : input) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
    if (take > intake::ticketreadlength) take = intake::ticketreadlength;
    lines.emplace_back(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  return lines;
}

std::string textof(const std::string& line) {
  std::string_view l = line;
  if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
  return l.size() <= 5 ? std::string() : std::string(l.substr(5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line doubles as a ticket name for the set-aside command.
  std::string_view ticname = input.substr(0, input.find('\n'));
  if (host::doswildcardmatch("TK*.TIC", ticname)) {
    dosshell::commandline parsed;
    if (dosshell::parsecommandline(intake::setasidecommand(ticname), parsed) && parsed.args.size() == 2) {
      check(parsed.args[0] == ticname);
      check(parsed.args[1] == std::string(intake::ticketbasename(ticname)) + ".BAD");
    }
  }

  std::vector<std::string> lines = pieces(input);
  std::size_t next = 0;
  auto t = intake::readticket([&](std::string& line) {
    if (next >= lines.size()) return false;
    line = lines[next++];
    return true;
  });
  if (lines.size() < 5) {
    check(!t);
    return 0;
  }
  check(t.has_value());
  check(next == 5);
  check(t->ticarea == textof(lines[0]).substr(0, 8));
  check(t->newfile == textof(lines[3]));
  check(t->descrip == textof(lines[4]).substr(0, 45));
  check(t->newfile.size() <= intake::ticketreadlength - 5);
  for (const std::string* field : {&t->ticarea, &t->newfile, &t->descrip}) {
    check(field->find('\n') == std::string::npos && field->find('\r') == std::string::npos);
  }
  check((intake::areatag(t->ticarea) == "OBBS") == (t->ticarea.compare(0, 3, "SDS") == 0));
  return 0;
}
