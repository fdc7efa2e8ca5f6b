#pragma once
// How a ticket is read: by line position, not by keyword, in pieces of at most 79 characters.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

// Longest piece read as one line, line feed included; the rest of a longer line is the next line.
inline constexpr std::size_t ticketreadlength = 79;

struct ticket {
  std::string ticarea;  // line 1 from its sixth character, at most 8 characters
  std::string newfile;  // line 4 from its sixth character, uncut: a long name must fail the
                        // name check rather than be cut into a valid one
  std::string descrip;  // line 5 from its sixth character, at most 45 characters
};

// Reads lines 1 to 5 through readnext (false at the end of the ticket). Nothing when the ticket
// ends before its fifth line: it may still be being written.
std::optional<ticket> readticket(const std::function<bool(std::string&)>& readnext);

// "OBBS" for an area whose first three characters are "SDS" (case matters), else "UPLD".
std::string_view areatag(std::string_view ticarea);

// The ticket's name without its extension, which the search matched as ".TIC" in any case.
std::string_view ticketbasename(std::string_view ticname);

// The command that sets a ticket aside as ".BAD". It names the ticket as the search gave it, so
// a lower-case "tk1.tic" is renamed itself and not some other file matching "tk1.TIC".
std::string setasidecommand(std::string_view ticname);

}  // namespace intake
