#pragma once
// The name a file is catalogued under once it is a ZIP, known before anything touches the file:
// its own name for a ZIP, the new ZIP's name for a file that a repack replaces.

#include <string>
#include <string_view>

#include "convert/converttozip.h"

namespace convert {

struct zipname {
  kind recognised = kind::none;
  // For a ZIP and for a file of kind none, the name itself; for LZH, ARC, ARJ and TXT the
  // recognised extension at its first position and everything behind it replaced by ".ZIP".
  std::string name;
};

// The extensions are looked for anywhere in the name, case-sensitive, in the order ".ZIP",
// ".LZH", ".ARC", ".ARJ", ".TXT"; the first found decides the kind.
zipname cataloguename(std::string_view name);

}  // namespace convert
