#pragma once
// What the outside tools share: DOS arguments as host paths, starting an archiver, and keeping
// what an unpacker wrote inside its folder.

#include <string>
#include <string_view>
#include <vector>

#include "dosshell/commands.h"
#include "host/file.h"

namespace dosshell {

// Host path of a DOS folder argument such as "test\": the trailing separator only marks a folder.
std::string folderpath(std::string_view dosfolder);

// Absolute host path of a DOS file argument, so that no archiver takes a name beginning with '-'
// for an option and a changed working directory does not matter.
std::string absolutepath(std::string_view dospath);

// Starts an archiver in the folder held open, with the files passed as its descriptors 3, 4, ...
// and its output where the console sends text (the console, nowhere, or kept aside), and returns
// its exit status; notstartedstatus, said on that console, when it could not be started.
int runarchiver(const std::vector<std::string>& argv, const host::file& workingfolder,
                const std::vector<const host::file*>& passed, const console& out);

// Removes every entry below folder that is neither an ordinary file nor a folder (symbolic links
// above all, never followed). False when there was one: the unpack is then not to be trusted.
bool removestrays(const host::file& folder);

}  // namespace dosshell
