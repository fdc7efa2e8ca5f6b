// How a ticket is read, the statements it makes of its file, and the names and tags made from it.
#include "intake/ticketlines.h"

#include <limits>
#include <string>
#include <string_view>

#include "intake/linetext.h"

namespace intake {

namespace {

constexpr char ctrlz = 0x1A;

bool isblank(char c) { return c == ' ' || c == '\t'; }

// The first five characters, normally a keyword and a space, are skipped.
std::string textof(std::string_view line) {
  line = beforezero(line);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line.size() <= 5 ? std::string() : std::string(line.substr(5));
}

std::string withouttrailingblanks(std::string text) {
  while (!text.empty() && isblank(text.back())) text.pop_back();
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text starts with word (given in lower case) in any case, followed by a blank or the
// end: the line's first word is that keyword.
bool startswithword(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return text.size() == word.size() || isblank(text[word.size()]);
}

int digitvalue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The value after the keyword: blanks, digits of base up to limit, and nothing but blanks after
// them. Nothing when the text is anything else.
std::optional<std::uint64_t> valueof(std::string_view text, unsigned base, std::uint64_t limit) {
  std::size_t i = 0;
  while (i < text.size() && isblank(text[i])) ++i;
  std::size_t first = i;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = digitvalue(text[i], base);
    if (digit < 0) break;
    if (value > (limit - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  if (i == first) return std::nullopt;
  while (i < text.size() && isblank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  return value;
}

// One line of the ticket, line end removed, carriage returns still in it.
void notestatement(std::string_view raw, announcedfile& said) {
  raw = beforezero(raw);
  // Only a line that may begin with "Crc" or "Size" is worth a copy without its carriage returns.
  std::size_t start = raw.find_first_not_of('\r');
  if (start == std::string_view::npos) return;
  char first = lower(raw[start]);
  if (first != 'c' && first != 's') return;
  std::string text;
  for (char c : raw.substr(start)) {
    if (c != '\r') text += c;
  }
  std::string_view line = text;
  if (!said.crc.made && startswithword(line, "crc")) {
    said.crc = {true, valueof(line.substr(3), 16, std::numeric_limits<std::uint32_t>::max())};
  } else if (!said.size.made && startswithword(line, "size")) {
    said.size = {true, valueof(line.substr(4), 10, std::numeric_limits<std::uint64_t>::max())};
  }
}

}  // namespace

std::optional<ticket> readticket(const std::function<bool(std::string&)>& readnext) {
  ticket t;
  std::string line;
  for (int number = 1; number <= 5; ++number) {
    if (!readnext(line)) return std::nullopt;
    switch (number) {
      case 1: t.ticarea = textof(line).substr(0, 8); break;
      case 4: t.newfile = withouttrailingblanks(textof(line)); break;
      case 5: t.descrip = textof(line).substr(0, 45); break;
      default: break;
    }
  }
  return t;
}

announcedfile readannounced(std::string_view head, bool whole) {
  std::size_t end = head.find(ctrlz);
  if (end != std::string_view::npos) {
    // The text ends at the Ctrl-Z, whatever lies behind it.
    head = head.substr(0, end);
    whole = true;
  }
  announcedfile said;
  while (!head.empty() && !(said.crc.made && said.size.made)) {
    std::size_t lineend = head.find('\n');
    if (lineend == std::string_view::npos) {
      if (whole) notestatement(head, said);
      break;
    }
    notestatement(head.substr(0, lineend), said);
    head.remove_prefix(lineend + 1);
  }
  return said;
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
