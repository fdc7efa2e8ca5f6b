#pragma once
// Packing files into a ZIP: a new archive of the plain shape is written by the parallel writer
// (zipwriter.h says why); adding to an archive that is there, and archives of a shape the writer
// does not write, go through libzip, the library this project prefers for ZIP archives.

#include <span>
#include <string>

#include "zip/zipwriter.h"

namespace zipfile {

inline constexpr int packlevel = 6;  // deflate level: nearly as small as 9 in much less time

// Adds the members to the archive at archivepath (created when missing; a member of the same name
// is replaced). Temporary files go to the options' temporary folder when it lies on the
// archive's device; options.threads is the writer's. An archive there already is read without
// following a link. False when the archive could not be written; it is then as it was. With
// options.written, the new archive is handed back open, when the way it was written allows.
bool packzip(const std::string& archivepath, std::span<const zipsource> members,
             const writeoptions& options = {});

}  // namespace zipfile
