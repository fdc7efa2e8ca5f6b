// Running tests/system's scripts privately, and reading what they leave.
#include "tests/system/systemsupport.h"

#include <unistd.h>

#include <sstream>

namespace systemtest {

// A failing script isn't a skip: its status stays in run for the caller to check, and only status
// 77 or unshare's own error sets skipped.
scriptresult runprivately(const std::string& script, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd) {
  scriptresult result;
  if (::geteuid() != 0) {
    result.skipped = true;
    result.reason = "needs root, for a mount namespace of its own";
    return result;
  }
  // Private propagation keeps the script's mounts from spreading back to the machine's own
  // namespace.
  std::vector<std::string> argv{"/usr/bin/unshare", "-m", "--propagation", "private",
                                std::string(STOWIT_SOURCE_DIR) + "/tests/system/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  result.run = testsupport::run(argv, cwd);
  if (result.run.status == 77) {
    result.skipped = true;
    for (const std::string& line : linesof(result.run.output)) {
      // With several SKIP lines the last one wins; 6 is the length of the prefix.
      if (line.starts_with("SKIP: ")) result.reason = line.substr(6);
    }
  } else if (result.run.status != 0 && result.run.errors.find("unshare:") == 0) {
    result.skipped = true;
    result.reason = "no mount namespace here: " + result.run.errors;
  }
  return result;
}

std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, and a carriage return stays in its line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string firstsettingline(const std::filesystem::path& file) {
  for (const std::string& line : linesof(testsupport::readfile(file))) {
    // An indented # or a line of blanks counts as a setting.
    if (!line.empty() && line[0] != '#') return line;
  }
  return "";
}

}  // namespace systemtest
