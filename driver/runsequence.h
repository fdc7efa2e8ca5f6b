#pragma once
// One unattended run: settings, the file base, the FILES.BBS pass, the ticket pass, clean-up.

#include <span>
#include <string_view>

namespace driver {

// Runs the whole job with the given arguments (without the program name). Returns 0, as the
// board's tools expect, unless STOWIT_EXIT_STATUS asks for a status that tells (exitstatus.h):
// callers otherwise learn about problems from the console text alone.
int runstowit(std::span<const std::string_view> args);

}  // namespace driver
