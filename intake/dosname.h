#pragma once
// Names that arrive from outside (FILES.BBS entries, tickets) are used only as bare DOS names.

#include <string_view>

namespace intake {

// True for a valid DOS 8.3 file name: one to eight characters, optionally a dot and one to three
// more, each a letter, a digit, a character above 127 or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// A drive, a path separator, a wildcard, a second dot or anything else makes it false, so such a
// name can steer neither a path nor a command line. A device's name is no file name either.
bool isbaredosname(std::string_view name);

// True when the part before the first dot is a DOS device (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, CLOCK$), in any case: on DOS such a name opens the device, with or without an
// extension, so a file of that name could never be served from the board.
bool isdosdevicename(std::string_view name);

}  // namespace intake
