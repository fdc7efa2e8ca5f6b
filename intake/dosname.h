#pragma once
// Names that arrive from outside (FILES.BBS entries, tickets) are used only as bare DOS names.

#include <string_view>

namespace intake {

// True for a valid DOS 8.3 file name: one to eight characters, optionally a dot and one to three
// more, each a letter, a digit, a character above 127 or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// A drive, a path separator, a wildcard, a second dot or anything else makes it false, so such a
// name can steer neither a path nor a command line.
bool isbaredosname(std::string_view name);

}  // namespace intake
