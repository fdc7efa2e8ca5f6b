// Parsing and running one DOS command line.
#include "dosshell/dosshell.h"

#include <cstdio>

#include "dosshell/commands.h"
#include "dosshell/statuses.h"
#include "host/dospath.h"

namespace dosshell {

namespace {

bool isblank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isblank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (isblank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What would chain, redirect or pipe: none may remain once the grammar's own pipe and trailing
// ">NUL" are taken off. An '&' inside a word is a character of a file name, as in R&D.ZIP, and
// COMMAND.COM reads it so; standing alone ("&", "&&") it can only mean chaining.
bool holdsoperator(std::string_view text) {
  if (text.find_first_of("<>|;") != std::string_view::npos) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isblank(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !isblank(text[end])) ++end;
    std::string_view word = text.substr(pos, end - pos);
    if (!word.empty() && word.find_first_not_of('&') == std::string_view::npos) return true;
    pos = end;
  }
  return false;
}

// Takes a trailing ">NUL" (blanks allowed after '>') off text; true when there was one.
bool striptonul(std::string_view& text) {
  if (text.size() < 4 || !host::dosnameequal(text.substr(text.size() - 3), "NUL")) return false;
  std::size_t pos = text.size() - 3;
  while (pos > 0 && isblank(text[pos - 1])) --pos;
  if (pos == 0 || text[pos - 1] != '>') return false;
  --pos;
  if (pos > 0 && text[pos - 1] == '>') return false;  // ">>NUL" is another redirection
  text = trimmed(text.substr(0, pos));
  return true;
}

}  // namespace

bool parsecommandline(std::string_view line, commandline& parsed) {
  parsed = commandline{};
  std::string_view rest = trimmed(line);

  if (std::size_t bar = rest.find('|'); bar != std::string_view::npos) {
    std::string_view left = trimmed(rest.substr(0, bar));
    rest = trimmed(rest.substr(bar + 1));
    if (left.size() < 4 || !host::dosnameequal(left.substr(0, 4), "ECHO")) return false;
    if (left.size() > 4 && !isblank(left[4])) return false;
    std::string_view text = trimmed(left.substr(4));
    if (holdsoperator(text)) return false;
    parsed.piped = true;
    parsed.input = std::string(text);
  }

  parsed.tonul = striptonul(rest);
  if (holdsoperator(rest)) return false;

  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && isblank(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !isblank(rest[end])) ++end;
    if (end == pos) break;
    std::string word(rest.substr(pos, end - pos));
    if (parsed.name.empty()) {
      parsed.name = std::move(word);
    } else {
      parsed.args.push_back(std::move(word));
    }
    pos = end;
  }
  return !parsed.name.empty();
}

int execute(std::string_view line, host::outputtail* keep) {
  commandline command;
  const commandentry* entry = nullptr;
  if (parsecommandline(line, command)) entry = findcommand(command.name);
  console shown = keep != nullptr ? console(*keep) : console(false);
  if (entry == nullptr) {
    shown.print("Bad command or file name\n");
    return failedstatus;
  }
  // ">NUL" keeps the words from the console; a caller that keeps what was said still gets them,
  // to tell why a command failed.
  int status = entry->run(command, command.tonul && keep == nullptr ? console(true) : shown);
  std::fflush(stdout);
  return status;
}

}  // namespace dosshell
