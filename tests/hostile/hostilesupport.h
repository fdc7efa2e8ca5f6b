#pragma once
// Helpers for the hostile-input suites: every file around a board, so that a run can be shown to
// have changed nothing it was not meant to.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace hostiletest {

// Every entry below dir, by relative path: a file with its bytes, anything else as "<not a file>".
// The relative paths in skip are left out, and a skipped folder with everything in it.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || rel == s;
    if (skipped) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    files[rel] =
        it->is_regular_file() ? testsupport::readfile(it->path()) : std::string("<not a file>");
  }
  return files;
}

}  // namespace hostiletest
