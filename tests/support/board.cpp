/*
 * Lays out a small board in a folder and runs the built programs over it. The constructors settle
 * the root and, unless the board exists already, write its folders, empty file base and comment
 * file. A test then puts input into the intake folder, runs stowit there, and reads the recorded
 * commands or has fbcat check the file base.
 */
#include "tests/support/board.h"

#include <sstream>

namespace testsupport {

// own_ is declared before root_, so the temporary folder exists when its path is taken.
board::board() : own_(std::in_place), root_(own_->path()) { make(); }

board::board(std::filesystem::path root, in what) : root_(std::move(root)) {
  // With in::existing nothing is written, so the file base already there stays as it was.
  if (what == in::fresh) make();
}

void board::make() const {
  std::filesystem::create_directories(files());
  std::filesystem::create_directories(download());
  std::filesystem::create_directories(intake());
  writefile(files() / "FILEBASE.DAT", "");
  writefile(commentfile(), comment());
}

const std::string& board::comment() {
  static const std::string text = "Stored by the Quorvale board\r\nCall 555-0100\r\n";
  return text;
}

void board::put(const std::string& name, const std::string& bytes) const {
  writefile(intake() / name, bytes);
}

runresult board::stowit(const std::vector<std::string>& args, bool recordcommands) const {
  std::vector<std::string> argv{executable("stowit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The described exit status, 0, whatever the environment the tests run in asks for.
  std::map<std::string, std::optional<std::string>> env{{"DOSROOT", root().string()},
                                                        {"STOWIT_EXIT_STATUS", std::nullopt}};
  if (recordcommands) {
    env["COMSPEC"] = executable("recordshell").string();
    env["STOWIT_COMMANDLOG"] = (root() / "commands.log").string();
  } else {
    // An empty optional removes the variable, so a COMSPEC from the tests' own environment cannot
    // reach stowit.
    env["COMSPEC"] = std::nullopt;
  }
  return run(argv, intake(), env);
}

std::vector<std::string> board::commands() const {
  std::vector<std::string> lines;
  std::istringstream log(readfile(root() / "commands.log"));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

runresult board::checkfilebase(storedfiles which) const {
  if (which == storedfiles::notchecked)
    return run({executable("fbcat").string(), "--check", files().string()}, root(),
               {{"DOSROOT", std::nullopt}});
  return run({executable("fbcat").string(), "--check", "--root", root().string(), files().string()},
             root());
}

}  // namespace testsupport
