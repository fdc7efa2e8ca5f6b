#pragma once
// DOS path names mapped onto the host file system.
//
// Both '\' and '/' separate. "X:" names drive X; a path that starts with a separator is on the
// current drive's root. The root of the current drive, and of every drive without a mapping of
// its own, is $DOSROOT (default "/"); $DOSDRIVE_X maps drive X. Other paths are relative to the
// working directory. Each component is matched to an existing directory entry without regard to
// ASCII case (an exact match first), as a FAT volume behaves; a component that matches nothing
// is kept as written, so new files and folders get the name as written.

#include <string>
#include <string_view>

namespace host {

// The host path that a DOS path names. Never fails: unmatched components are kept as written.
std::string mapdospath(std::string_view dospath);

// ASCII-only case folding, as DOS compares names.
char dosupper(char c);
std::string dosupper(std::string_view text);
bool dosnameequal(std::string_view a, std::string_view b);

}  // namespace host
