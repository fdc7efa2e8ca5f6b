#pragma once
// How a ticket is read: by line position, not by keyword, in pieces of at most 79 characters;
// and the "Crc" and "Size" lines with which a file network states what it sent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

// Longest piece read as one line, line feed included; the rest of a longer line is the next line.
inline constexpr std::size_t ticketreadlength = 79;

// A zero byte ends the text of the line it stands in (see linetext.h).
struct ticket {
  std::string ticarea;  // line 1 from its sixth character, at most 8 characters
  std::string newfile;  // line 4 from its sixth character, without the blanks and tabs that
                        // follow the name; uncut: a long name must fail the name check rather
                        // than be cut into a valid one
  std::string descrip;  // line 5 from its sixth character, at most 45 characters
};

// Reads lines 1 to 5 through readnext (false at the end of the ticket). Nothing when the ticket
// ends before its fifth line: it may still be being written.
std::optional<ticket> readticket(const std::function<bool(std::string&)>& readnext);

// The first part of a ticket that is looked at for its "Crc" and "Size" lines; a long Path and
// Seenby trail must not make a run read without end.
inline constexpr std::size_t ticketchecklength = 64 * 1024;

// What a ticket says of its file in one kind of line.
struct statement {
  bool made = false;                   // the ticket has such a line
  std::optional<std::uint64_t> value;  // its value; nothing when that cannot be read
};

struct announcedfile {
  statement crc;   // "Crc" and the CRC-32 in hexadecimal
  statement size;  // "Size" and the length in bytes, in decimal
};

// The first "Crc" line and the first "Size" line among the lines of head: the keyword in any
// case at the line's start, blanks or tabs, the value, and nothing after it but blanks or tabs.
// head is the ticket's bytes as they lie in the file (carriage returns are dropped and a Ctrl-Z
// ends it, as a text stream reads it); whole is false when the ticket goes on beyond head, and
// a last line without its line feed is then not looked at, since it may be cut.
announcedfile readannounced(std::string_view head, bool whole);

// "OBBS" for an area whose first three characters are "SDS" (case matters), else "UPLD".
std::string_view areatag(std::string_view ticarea);

// The ticket's name without its extension, which the search matched as ".TIC" in any case.
std::string_view ticketbasename(std::string_view ticname);

// The command that sets a ticket aside as ".BAD". It names the ticket as the search gave it, so
// a lower-case "tk1.tic" is renamed itself and not some other file matching "tk1.TIC".
std::string setasidecommand(std::string_view ticname);

}  // namespace intake
