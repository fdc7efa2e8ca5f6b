// Starting outside programs with an argument vector and waiting for them.
#include "host/process.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace host {

int spawnandwait(const std::vector<std::string>& argv, const spawnoptions& options) {
  if (argv.empty() || argv.front().empty()) return -1;
  // Text already printed must come before the program's own.
  std::fflush(stdout);
  std::cout.flush();

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  if (ready && options.discardoutput) {
    ready = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
  }
  if (ready && !options.workingdirectory.empty()) {
    ready = posix_spawn_file_actions_addchdir_np(&actions, options.workingdirectory.c_str()) == 0;
  }
  pid_t pid = -1;
  int rc = -1;
  if (ready) {
    rc = options.searchpath
             ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
             : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace host
