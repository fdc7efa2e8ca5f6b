/*
 * Runs fbnode as a second process and uses a ready file to tell when it has reached the state a
 * test needs. The holder and writer constructors start the node, then poll for that file; wait()
 * later collects its exit status.
 */
#include "tests/support/lockholder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/testsupport.h"

extern char** environ;

namespace testsupport {

nodeprocess::nodeprocess(std::vector<std::string> args) {
  // The program goes in first because argv points into these strings, which must not move
  // afterwards.
  args.insert(args.begin(), executable("fbnode").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

nodeprocess::~nodeprocess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

int nodeprocess::wait() {
  int status = 0;
  if (pid_ <= 0) return -1;
  waitpid(pid_, &status, 0);
  // Forgetting the id makes a second wait() return -1 and keeps the destructor from signalling a
  // reaped process.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

lockholder::lockholder(const std::filesystem::path& file, const std::string& offset, int length,
                       int milliseconds, const std::filesystem::path& ready)
    : ready_(ready),
      node_({"hold", file.string(), offset, std::to_string(length), std::to_string(milliseconds),
             ready.string()}) {
  // 500 rounds of 10 ms; running out of them raises no error.
  for (int i = 0; i < 500 && node_.started() && !holding(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

leasewriter::leasewriter(const std::filesystem::path& file, int bytes, int pausemilliseconds,
                         const std::filesystem::path& ready)
    : ready_(ready),
      node_({"leasewrite", file.string(), std::to_string(bytes), std::to_string(pausemilliseconds),
             ready.string()}) {
  for (int i = 0; i < 500 && node_.started() && !writing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace testsupport
