#pragma once
// Whole-file operations by DOS path name, and the few process services the run needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace host {

status removefile(std::string_view dospath);
// The same for a name in a host folder that mapdospath gave (see mapnamein).
status removefilein(const std::string& hostfolder, std::string_view name);
// DOS renames never replace: EEXIST when the new name is taken.
status renamefile(std::string_view fromdospath, std::string_view todospath);
status makedirectory(std::string_view dospath);

// Questions whose answer is all a caller needs: false also when nothing is there to ask about.
bool isregularfile(std::string_view dospath);
bool isdirectory(std::string_view dospath);
// True when the folder dospath names is the folder dosfolder names, or lies below it (links
// followed on both sides); false when either is not there.
bool isinsidefolder(std::string_view dospath, std::string_view dosfolder);

// Length of an ordinary file; EISDIR or EINVAL when the name gives a folder or another kind.
result<std::uint64_t> regularfilelength(std::string_view dospath);
// Ordinary files below a directory, recursively, as paths relative to it with '/' between
// components; symbolic links are neither followed nor listed. What cannot be read is not listed.
std::vector<std::string> regularfilesbelow(std::string_view dospath);

// The value of an environment variable, nullopt when it is not set.
std::optional<std::string> environment(const char* name);
// Sets an environment variable of this process (for the DOS path mapping's DOSROOT, say).
void setenvironment(const char* name, const std::string& value);
void sleepmilliseconds(unsigned milliseconds);

}  // namespace host
