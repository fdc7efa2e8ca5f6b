#pragma once
// The DOS test tools run under DOSBox on a board: tests/dos/dosrun.sh with the board's folder as
// drive C:, the assembled tools (CATVIEW.COM, LISTVIEW.COM, LOCKPROB.COM) as D: and a fresh
// folder for their reports and signal files as E:.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/background.h"
#include "tests/support/testsupport.h"

namespace dostest {

class dossession {
 public:
  // A DOSBox still running in the background when this goes is killed.
  explicit dossession(std::filesystem::path board);
  dossession(const dossession&) = delete;
  dossession& operator=(const dossession&) = delete;

  // Runs the command lines in one DOSBox start and waits for it to end.
  testsupport::runresult run(const std::vector<std::string>& commands) const;

  // Starts them in the background; wait() for the end: DOSBox's exit status (124 when the
  // runner killed it), -1 when nothing was started.
  void start(const std::vector<std::string>& commands);
  int wait();

  // The folder that is drive E:, and a file there read as DOS text lines, line ends removed.
  const std::filesystem::path& out() const { return out_.path(); }
  std::vector<std::string> report(const std::string& name) const;
  // What DOSBox said while running in the background.
  std::string backgroundlog() const;

 private:
  std::vector<std::string> argv(const std::vector<std::string>& commands) const;

  std::filesystem::path board_;
  testsupport::tempdir out_;
  testsupport::tempdir log_;
  std::unique_ptr<testsupport::background> running_;
};

// A text split into lines at LF, each with a CR before the LF removed; no empty last line.
std::vector<std::string> doslines(const std::string& text);
// A line's words, split at spaces.
std::vector<std::string> words(const std::string& line);

// Waits, up to the given milliseconds, for a file to appear.
bool waitforfile(const std::filesystem::path& file, int milliseconds);

}  // namespace dostest
