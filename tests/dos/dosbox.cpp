#include "tests/dos/dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

dossession::~dossession() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);  // its own process group: the runner, timeout and DOSBox
    wait();
  }
}

std::vector<std::string> dossession::argv(const std::vector<std::string>& commands) const {
  std::vector<std::string> args{runner().string(), board_.string(), STOWIT_DOSTOOLS_DIR,
                                out().string()};
  args.insert(args.end(), commands.begin(), commands.end());
  return args;
}

testsupport::runresult dossession::run(const std::vector<std::string>& commands) const {
  return testsupport::run(argv(commands), board_, runnerenv());
}

void dossession::start(const std::vector<std::string>& commands) {
  if (pid_ > 0) throw std::logic_error("a DOSBox is already running in the background");
  const testsupport::execvectors exec(argv(commands), runnerenv());
  std::string log = (log_.path() / "dosrun.log").string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 0);
    dup2(logfd, 1);
    dup2(logfd, 2);
    if (chdir(board_.c_str()) != 0) _exit(126);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  setpgid(pid_, pid_);  // also here, so that the group exists before any kill
}

int dossession::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  return std::filesystem::exists(file);
}

}  // namespace dostest
