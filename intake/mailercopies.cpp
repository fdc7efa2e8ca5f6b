// Recognising a mailer's renamed copies.
#include "intake/mailercopies.h"

#include "host/dospath.h"
#include "host/dossearch.h"

namespace intake {

namespace {

bool isdigit(char c) { return c >= '0' && c <= '9'; }

bool alldigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isdigit(c)) return false;
  }
  return true;
}

}  // namespace

bool ismailercopyname(std::string_view candidate, std::string_view name) {
  if (name.empty()) return false;
  // "NAME.1": the whole name, a dot, a number.
  if (candidate.size() > name.size() + 1 &&
      host::dosnameequal(candidate.substr(0, name.size()), name) && candidate[name.size()] == '.' &&
      alldigits(candidate.substr(name.size() + 1))) {
    return true;
  }
  // "NAME.ZI0": the same length, the extension's last character a digit in place of its own.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  return candidate.size() == name.size() && isdigit(candidate.back()) && !isdigit(name.back()) &&
         host::dosnameequal(candidate.substr(0, name.size() - 1), name.substr(0, name.size() - 1));
}

std::vector<std::string> mailercopies(std::string_view name) {
  std::vector<std::string> found;
  std::size_t dot = name.find('.');
  // Every such name begins with the name's base and a dot.
  host::dossearch search(std::string(name.substr(0, dot)) + ".*");
  while (std::optional<std::string> candidate = search.next()) {
    if (ismailercopyname(*candidate, name)) found.push_back(std::move(*candidate));
  }
  return found;
}

}  // namespace intake
