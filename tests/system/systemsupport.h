#pragma once
// Running one of tests/system's scripts in a private mount namespace of its own, where it may
// mount over the machine's folders (a spool, /usr/bin, /run) without touching the machine.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace systemtest {

// What a script said and how it ended; skipped, with the reason, when the machine cannot give
// it what it needs (exit 77, "SKIP: reason").
struct scriptresult {
  testsupport::runresult run;
  bool skipped = false;
  std::string reason;
};

scriptresult runprivately(const std::string& script, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd);

// The lines of a file, or of a text, without their line ends.
std::vector<std::string> linesof(const std::string& text);

// The first line of a file that is neither empty nor a comment.
std::string firstsettingline(const std::filesystem::path& file);

}  // namespace systemtest
