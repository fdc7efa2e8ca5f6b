#pragma once
// Servers and daemons a test starts for itself: a free port on 127.0.0.1, a look at whether
// something listens there, and a program run in a process group of its own under a guard that
// kills the group when the test is done with it, or should the test process die first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A port on 127.0.0.1 that nothing listens on now (another may take it before it is used).
int freeport();
// Whether something accepts connections on the port of 127.0.0.1.
bool listening(int port);

// A program in a process group of its own, guarded: killed with its group when this goes, or
// when the test process dies.
class guardedgroup {
 public:
  guardedgroup(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& extraenv, const std::filesystem::path& output);
  ~guardedgroup();
  guardedgroup(const guardedgroup&) = delete;
  guardedgroup& operator=(const guardedgroup&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the program itself to end, up to a time limit: its exit status, or -1 when it did
  // not end in time (it is then left running).
  int wait(std::chrono::milliseconds limit);
  // Kills the whole group with SIGKILL, as a power cut or a kill -9 would, and reaps the program.
  void kill();
  // Asks the group to end (SIGTERM), waits up to grace for the program, then kills what is left.
  void stop(std::chrono::milliseconds grace);
  // Whether any process of the group other than the program itself still runs.
  bool othersrunning() const;

 private:
  pid_t pid_ = -1;
  pid_t guard_ = -1;
  int guardpipe_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
