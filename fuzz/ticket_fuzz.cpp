// Fuzzes the ticket reader over a ticket as the text stream hands it over (carriage returns
// dropped, a Ctrl-Z ends it, lines in pieces of 79), the "Crc" and "Size" statements over the
// raw bytes, and the set-aside command over fuzzed ticket names. A ticket gives its fields from
// lines 1, 4 and 5 alone, each within its width, without a line end and without a zero byte
// (which ends a line's text), the name without blanks after it. The statements agree with
// std::from_chars over whole lines, and a head cut short never claims what the whole ticket does
// not. The rename command either names exactly the ticket and its .BAD or is refused by the
// interpreter, so no ticket name can steer it at another file.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dosshell/dosshell.h"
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

std::string_view ctext(std::string_view line) { return line.substr(0, line.find('\0')); }

std::string textof(const std::string& line) {
  std::string_view l = ctext(line);
  if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
  return l.size() <= 5 ? std::string() : std::string(l.substr(5));
}

std::string nameof(const std::string& line) {
  std::string name = textof(line);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  return name;
}

// The statements as whole lines give them: the text stream's lines (carriage returns dropped, a
// Ctrl-Z ends the ticket), each up to a zero byte; a last line without a line feed only when
// the ticket ends there.
intake::announcedfile expectedannounced(std::string_view head, bool whole) {
  std::string text;
  for (char c : head) {
    if (c == '\x1a') {
      whole = true;
      break;
    }
    if (c != '\r') text += c;
  }
  intake::announcedfile said;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos && !whole) break;
    std::string_view line = ctext(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto isblank = [](char c) { return c == ' ' || c == '\t'; };
    using keyword = std::tuple<std::string_view, int, intake::statement*>;
    for (auto [word, base, statement] :
         {keyword{"crc", 16, &said.crc}, keyword{"size", 10, &said.size}}) {
      if (statement->made || line.size() < word.size()) continue;
      bool matches = true;
      for (std::size_t i = 0; i < word.size(); ++i) {
        char c = line[i];
        matches = matches && (c == word[i] || c == word[i] - 'a' + 'A');
      }
      if (!matches || (line.size() > word.size() && !isblank(line[word.size()]))) continue;
      statement->made = true;
      std::string_view value = line.substr(word.size());
      while (!value.empty() && isblank(value.front())) value.remove_prefix(1);
      while (!value.empty() && isblank(value.back())) value.remove_suffix(1);
      std::uint64_t number = 0;
      const char* last = value.data() + value.size();
      auto [stop, error] = std::from_chars(value.data(), last, number, base);
      bool readable = !value.empty() && error == std::errc() && stop == last &&
                      (base == 10 || number <= 0xFFFFFFFFu) && value.front() != '-' &&
                      value.front() != '+';
      if (readable) statement->value = number;
    }
  }
  return said;
}

bool same(const intake::statement& a, const intake::statement& b) {
  return a.made == b.made && a.value == b.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line doubles as a ticket name for the set-aside command.
  std::string_view ticname = input.substr(0, input.find('\n'));
  if (host::doswildcardmatch("TK*.TIC", ticname)) {
    dosshell::commandline parsed;
    if (dosshell::parsecommandline(intake::setasidecommand(ticname), parsed) &&
        parsed.args.size() == 2) {
      check(parsed.args[0] == ticname);
      check(parsed.args[1] == std::string(intake::ticketbasename(ticname)) + ".BAD");
    }
  }

  intake::announcedfile said = intake::readannounced(input, true);
  intake::announcedfile expected = expectedannounced(input, true);
  check(same(said.crc, expected.crc) && same(said.size, expected.size));
  check(!said.crc.value || *said.crc.value <= 0xFFFFFFFFu);
  // A head cut anywhere: what it says, the whole ticket says too.
  std::string_view head = input.substr(0, size / 2);
  intake::announcedfile cut = intake::readannounced(head, false);
  intake::announcedfile expectedcut = expectedannounced(head, false);
  check(same(cut.crc, expectedcut.crc) && same(cut.size, expectedcut.size));
  if (cut.crc.made) check(same(cut.crc, said.crc));
  if (cut.size.made) check(same(cut.size, said.size));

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
  check(t->newfile == nameof(lines[3]));
  check(t->descrip == textof(lines[4]).substr(0, 45));
  check(t->newfile.size() <= intake::ticketreadlength - 5);
  for (const std::string* field : {&t->ticarea, &t->newfile, &t->descrip}) {
    check(field->find('\n') == std::string::npos && field->find('\r') == std::string::npos);
    check(field->find('\0') == std::string::npos);
  }
  check(t->newfile.empty() || (t->newfile.back() != ' ' && t->newfile.back() != '\t'));
  check((intake::areatag(t->ticarea) == "OBBS") == (t->ticarea.compare(0, 3, "SDS") == 0));
  return 0;
}
