#pragma once
// Making sure a file is a ZIP carrying the board's comment: LZH, ARC, ARJ and text files are
// repacked into a new ZIP of the same base name through the outside tools.

#include <string>

namespace convert {

enum class kind { none, zip, lzh, arc, arj, txt };

struct conversion {
  kind recognised = kind::none;
  // False when a repack failed; the source is then untouched and the name unchanged.
  bool succeeded = true;
};

// name is a bare file name in the working directory; on a successful repack it becomes the new
// ZIP's name (the recognised extension and all behind it replaced by ".ZIP").
conversion converttozip(std::string& name);

}  // namespace convert
