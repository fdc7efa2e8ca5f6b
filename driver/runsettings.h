#pragma once
// The run settings, read from the command line alone.
//
// Each argument is one option: a switch character (not examined), a letter, and the value
// written straight after it. B, F, S, T and U set a value (upper-cased); any other letter asks
// for the usage text.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace driver {

struct runsettings {
  std::string fbbspath;         // -b: folder of FILES.BBS; "" or ending in a backslash
  std::string path;             // -f: folder of FILEBASE.DAT; "" or ending in a backslash
  std::string uppath;           // -u: upload folder; no trailing backslash
  std::string source = "CDB";   // -s: uploader of records made from FILES.BBS
  std::string newtag = "UPLD";  // -t: area tag of records made from FILES.BBS
};

// Longest values the settings hold, each counted after normalisation. The upload folder must
// leave room in a record's 40-character file location for a backslash and a 12-character name.
inline constexpr std::size_t maxfbbspath = 39;
inline constexpr std::size_t maxpath = 59;
inline constexpr std::size_t maxuppath = 27;
inline constexpr std::size_t maxsource = 19;
inline constexpr std::size_t maxnewtag = 4;

// The settings the arguments give, normalised; nullopt when the usage text is due (an unknown
// option letter, or a value too long to hold: a cut path would name another place).
std::optional<runsettings> readsettings(std::span<const std::string_view> args);

// The usage text, printed as one of the board's messages (after a line break, without one after).
inline constexpr std::string_view usagetext =
    "Help: USAGE\nstowit -uuploadpath -ftarnfilespath -bfiles.bbspath -tnewdir -ssource";

}  // namespace driver
