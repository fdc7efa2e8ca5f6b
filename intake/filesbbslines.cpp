// FILES.BBS line rules: entry lines, names and description lines.
#include "intake/filesbbslines.h"

#include "host/dospath.h"
#include "intake/linetext.h"

namespace intake {

namespace {

constexpr std::size_t firstwidth = 45;
constexpr std::size_t linewidth = 45;
constexpr std::size_t lastwidth = 44;  // the fifth line's slot is one character shorter

// Text without a letter or digit gives an empty view: i then equals the size, which substr allows.
std::string_view fromfirstletterordigit(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && !isletterordigit(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

bool isletterordigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isentryline(std::string_view line) { return !line.empty() && isletterordigit(line.front()); }

std::string_view withoutlineend(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

std::optional<entryline> splitentryline(std::string_view line) {
  line = beforezero(line);
  std::size_t space = line.find(' ');  // a tab does not separate
  if (space == std::string_view::npos) return std::nullopt;
  std::string newfile = host::dosupper(line.substr(0, space));
  // A dot is all that is asked of the name here: README.TXT passes, README does not, and a line
  // that begins with a space gives an empty name and fails.
  if (newfile.find('.') == std::string::npos) return std::nullopt;
  return entryline{std::move(newfile), line.substr(space + 1)};
}

std::optional<std::string> firstdescription(std::string_view rest) {
  std::string_view text = fromfirstletterordigit(beforezero(rest));
  if (text.empty()) return std::nullopt;
  return std::string(text.substr(0, firstwidth));
}

// No value means the description ends at this line; an empty string adds no text but still takes a
// slot. The entry test must come before the leading characters are skipped, as any text left after
// that begins with a letter or digit.
std::optional<std::string> continuationdescription(std::string_view line, std::size_t width) {
  line = beforezero(line);
  if (isentryline(line) || line.find("times downloaded") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view text = fromfirstletterordigit(withoutlineend(line));
  // "Uploaded by" begins with a letter, so it can only lie at or after the text's start.
  std::size_t uploaded = text.find("Uploaded by");
  if (uploaded != std::string_view::npos) text = text.substr(0, uploaded);
  return std::string(text.substr(0, width));
}

std::optional<description> gatherdescription(std::string_view rest,
                                             const std::function<bool(std::string&)>& readnext) {
  std::optional<std::string> first = firstdescription(rest);
  // Leaving before the first readnext keeps the following line unread for the caller.
  if (!first) return std::nullopt;
  description gathered;
  gathered.lines[0] = std::move(*first);
  std::string line;
  for (std::size_t i = 1; i < gathered.lines.size(); ++i) {
    if (!readnext(line)) break;
    // With five slots, i = 4 is the last and gets 44 characters; 1 to 3 get 45.
    std::optional<std::string> text =
        continuationdescription(line, i + 1 == gathered.lines.size() ? lastwidth : linewidth);
    if (!text) {
      // readnext has already consumed this line, so it is handed back; otherwise an entry that
      // starts here would be lost.
      gathered.stopline = std::move(line);
      break;
    }
    gathered.lines[i] = std::move(*text);
  }
  return gathered;
}

}  // namespace intake
