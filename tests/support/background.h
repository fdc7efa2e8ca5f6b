#pragma once
// A program of the tests' own started in the background, in a process group of its own, so that
// a test can race it, kill it with everything it started, or wait for it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace testsupport {

// A program running in the background, its output discarded or sent to a file.
class background {
 public:
  background(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::map<std::string, std::optional<std::string>>& extraenv = {},
             const std::filesystem::path& output = "/dev/null") {
    const execvectors exec(argv, extraenv);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Its own process group, so a kill reaches any command interpreter it started too.
      setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(exec.argv()[0], exec.argv(), exec.envp());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~background() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      wait();
    }
  }
  background(const background&) = delete;
  background& operator=(const background&) = delete;

  // Exit status, or 128 + the signal.
  int wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  void killgroup() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
