/*
 * Runs DOS command lines through the runner script and reads back what they leave behind. Both the
 * blocking run and the background start build their arguments with argv and use the same
 * environment. A background process stays in running_ from start until wait has its exit status,
 * and its log goes to a folder apart from the one DOS writes its reports to.
 */
#include "tests/dos/dosbox.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dostest {

namespace {

std::filesystem::path runner() {
  return std::filesystem::path(STOWIT_SOURCE_DIR) / "tests" / "dos" / "dosrun.sh";
}

const std::map<std::string, std::optional<std::string>>& runnerenv() {
  static const std::map<std::string, std::optional<std::string>> env{{"DOSBOX", STOWIT_DOSBOX}};
  return env;
}

}  // namespace

dossession::dossession(std::filesystem::path board) : board_(std::move(board)) {}

std::vector<std::string> dossession::argv(const std::vector<std::string>& commands) const {
  // The order matters: the three folders become drives C:, D: and E:, and whatever follows them is
  // a DOS command line.
  std::vector<std::string> args{runner().string(), board_.string(), STOWIT_DOSTOOLS_DIR,
                                out().string()};
  args.insert(args.end(), commands.begin(), commands.end());
  return args;
}

testsupport::runresult dossession::run(const std::vector<std::string>& commands) const {
  return testsupport::run(argv(commands), board_, runnerenv());
}

void dossession::start(const std::vector<std::string>& commands) {
  // Replacing running_ would kill the DOSBox it holds, so wait has to come between two starts.
  if (running_) throw std::logic_error("a DOSBox is already running in the background");
  // Its own process group: a kill reaches the runner, timeout and DOSBox alike.
  running_ = std::make_unique<testsupport::background>(argv(commands), board_, runnerenv(),
                                                       log_.path() / "dosrun.log");
}

int dossession::wait() {
  if (!running_) return -1;
  int status = running_->wait();
  // Cleared so that start can be used again and a second wait gives -1.
  running_.reset();
  return status;
}

std::vector<std::string> dossession::report(const std::string& name) const {
  return doslines(testsupport::readfile(out() / name));
}

std::string dossession::backgroundlog() const {
  return testsupport::readfile(log_.path() / "dosrun.log");
}

std::vector<std::string> doslines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> list;
  std::istringstream in(line);
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

bool waitforfile(const std::filesystem::path& file, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look for a file that appeared during the final sleep; with 0 milliseconds it is the
  // only look.
  return std::filesystem::exists(file);
}

}  // namespace dostest
