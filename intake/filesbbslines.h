#pragma once
// How FILES.BBS lines are read: entry lines, their file names, and the description lines
// gathered from the entry and the continuation lines below it. A zero byte ends the text of the
// line it stands in (see linetext.h): a line that starts with one is an empty continuation line.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "filebase/filebase.h"

namespace intake {

// Longest piece read for an entry line and for a continuation line, line feed included.
inline constexpr std::size_t entryreadlength = 118;
inline constexpr std::size_t continuationreadlength = 119;

// Only ASCII letters and digits count; characters above 127 are neither.
bool isletterordigit(char c);

// An entry line starts with a letter or digit; anything else continues the entry above it.
bool isentryline(std::string_view line);

// The line without its line feed; a piece of an over-long line, or a last line without a line
// end, keeps all its characters.
std::string_view withoutlineend(std::string_view line);

struct entryline {
  std::string newfile;    // up to the first space, upper-cased (a to z only)
  std::string_view rest;  // everything after that space
};

// Splits an entry line (line end already removed). Nothing when it has no space or the name
// has no ".": such a line names no file and is passed over.
std::optional<entryline> splitentryline(std::string_view line);

// The first description line: rest from its first letter or digit, cut to 45 characters.
// Nothing when rest has no letter or digit: the entry has no description.
std::optional<std::string> firstdescription(std::string_view rest);

// The description line a continuation line gives, cut to width; nothing when the line ends the
// gathering instead (the next entry, or a "times downloaded" line).
std::optional<std::string> continuationdescription(std::string_view line, std::size_t width);

struct description {
  filebase::descriplines lines;
  // The line that ended the gathering, unused; nothing when the list ended or four
  // continuation lines were taken.
  std::optional<std::string> stopline;
};

// Gathers the description of an entry whose text after the name is rest. readnext reads the
// next line (at most continuationreadlength characters) and is false at the end of the list;
// it is not called when the entry has no description, and then nothing is returned.
std::optional<description> gatherdescription(std::string_view rest,
                                             const std::function<bool(std::string&)>& readnext);

}  // namespace intake
