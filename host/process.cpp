// Starting outside programs with an argument vector and waiting for them.
#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

extern char** environ;

namespace host {

namespace {

// A pipe whose reader has gone reports an error to poll without a write being tried.
bool readergone(int fd) {
  struct pollfd p {};
  p.fd = fd;
  p.events = 0;
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// What this process ignores the program must not: an archiver on a closed pipe ends as it
// would anywhere, and a lease notice is no business of it.
bool setdefaultsignals(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0;
}

// Reads what the program writes into the pipe until every holder has closed it.
void drain(int fd, outputtail& into) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

void closequietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

unsigned usablecores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void outputtail::add(std::string_view more) {
  if (more.size() >= kept) {
    text_.assign(more.substr(more.size() - kept));
    return;
  }
  if (text_.size() + more.size() > kept) text_.erase(0, text_.size() + more.size() - kept);
  text_.append(more);
}

void ignorebrokenpipes() { std::signal(SIGPIPE, SIG_IGN); }

result<int> spawnandwait(const std::vector<std::string>& argv, const spawnoptions& options) {
  if (argv.empty() || argv.front().empty()) return failure{ENOENT};
  // Text already printed must come before the program's own.
  std::fflush(stdout);
  std::cout.flush();

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The posix_spawn calls give their errno value as what they return.
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions)) return failure{error};
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return failure{error};
  }
  bool ready = setdefaultsignals(attributes) &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  // Both ends close on exec; the program gets the writing end as its output and error only.
  int captured[2] = {-1, -1};
  if (ready && options.discardoutput) {
    ready = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
  } else if (ready && options.capture != nullptr) {
    ready = ::pipe2(captured, O_CLOEXEC) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, captured[1], 1) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, captured[1], 2) == 0;
  } else {
    for (int fd : {1, 2}) {
      if (ready && readergone(fd)) {
        ready = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0) == 0;
      }
    }
  }
  if (ready && options.workingfolder != nullptr) {
    ready = posix_spawn_file_actions_addfchdir_np(&actions, options.workingfolder->fd()) == 0;
  } else if (ready && !options.workingdirectory.empty()) {
    ready = posix_spawn_file_actions_addchdir_np(&actions, options.workingdirectory.c_str()) == 0;
  }
  // Each passed file first under a number above those it goes to, so that the program's own
  // numbers never meet one that is still to be given (a dup2 onto itself would keep close-on-exec).
  std::vector<file> handed;
  for (std::size_t i = 0; ready && i < options.passed.size(); ++i) {
    int fd = ::fcntl(options.passed[i]->fd(), F_DUPFD_CLOEXEC,
                     3 + static_cast<int>(options.passed.size()));
    ready = fd >= 0 && posix_spawn_file_actions_adddup2(&actions, fd, 3 + static_cast<int>(i)) == 0;
    if (fd >= 0) handed.emplace_back(fd);
  }
  pid_t pid = -1;
  int rc = EINVAL;  // what a spawn not tried fails with: an action could not be set up
  if (ready) {
    rc = options.searchpath
             ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)
             : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closequietly(captured[1]);
  if (rc == 0 && captured[0] >= 0) drain(captured[0], *options.capture);
  closequietly(captured[0]);
  if (rc != 0) return failure{rc};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return lasterror();
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return failure{ECHILD};  // neither ended nor killed: not a status to tell
}

}  // namespace host
