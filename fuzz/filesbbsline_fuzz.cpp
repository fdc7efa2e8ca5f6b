// Fuzzes the FILES.BBS line rules over one entry and the lines below it, read in pieces as the
// pass reads them. Checks what the pass relies on: a name never holds a space or a lower-case
// letter and always a ".", every description line fits its slot and starts at a letter or
// digit, no continuation line keeps an "Uploaded by", no zero byte (which ends a line's text)
// reaches a name or a description, and gathering takes at most four more lines and stops only
// at the next entry or a "times downloaded" line before any zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/dospath.h"
#include "intake/filesbbslines.h"

namespace {

// Reads like the text stream: up to and including a line feed, at most maxchars characters.
bool readpiece(std::string_view& input, std::string& line, std::size_t maxchars) {
  line.clear();
  if (input.empty()) return false;
  std::size_t end = input.find('\n');
  std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
  if (take > maxchars) take = maxchars;
  line.assign(input.substr(0, take));
  input.remove_prefix(take);
  return true;
}

void check(bool holds) {
  if (!holds) std::abort();
}

void checkline(const std::string& text, std::size_t width) {
  check(text.size() <= width);
  check(text.empty() || intake::isletterordigit(text.front()));
  check(text.find('\n') == std::string::npos);
  check(text.find('\0') == std::string::npos);
}

// The text a C string holds: up to the first zero byte.
std::string_view ctext(std::string_view line) { return line.substr(0, line.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string line;
  if (!readpiece(input, line, intake::entryreadlength)) return 0;
  check(line.size() <= intake::entryreadlength);
  if (!intake::isentryline(line)) return 0;

  std::string_view bare = intake::withoutlineend(line);
  check(bare.find('\n') == std::string_view::npos);
  auto entry = intake::splitentryline(bare);
  // What the rules see of the line: its text up to a zero byte.
  std::string_view text = ctext(bare);
  std::size_t space = text.find(' ');
  if (!entry) {
    check(space == std::string_view::npos ||
          text.substr(0, space).find('.') == std::string_view::npos);
    return 0;
  }
  check(space != std::string_view::npos);
  check(entry->newfile == host::dosupper(text.substr(0, space)));
  check(entry->rest == text.substr(space + 1));
  check(entry->newfile.find('.') != std::string::npos);
  for (char c : entry->newfile) check(c != ' ' && c != '\0' && !(c >= 'a' && c <= 'z'));

  int reads = 0;
  std::string lastread;
  auto gathered = intake::gatherdescription(entry->rest, [&](std::string& next) {
    ++reads;
    bool got = readpiece(input, next, intake::continuationreadlength);
    lastread = next;
    return got;
  });
  auto first = intake::firstdescription(entry->rest);
  if (!gathered) {
    check(!first && reads == 0);
    return 0;
  }
  check(first && gathered->lines[0] == *first);
  check(reads <= 4);
  for (std::size_t i = 0; i < gathered->lines.size(); ++i) {
    checkline(gathered->lines[i], filebase::descripwidths[i]);
    // Only continuation lines are cut at "Uploaded by"; the entry's own text keeps it.
    if (i > 0) check(gathered->lines[i].find("Uploaded by") == std::string::npos);
  }
  check(!gathered->lines[0].empty());
  if (gathered->stopline) {
    check(*gathered->stopline == lastread);
    check(intake::isentryline(lastread) ||
          ctext(lastread).find("times downloaded") != std::string::npos);
    // Nothing is taken from the stopping line or anything after it.
    for (std::size_t i = static_cast<std::size_t>(reads); i < gathered->lines.size(); ++i) {
      check(gathered->lines[i].empty());
    }
  }
  return 0;
}
