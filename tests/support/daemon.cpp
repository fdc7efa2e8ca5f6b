// Servers and daemons a test starts for itself.
#include "tests/support/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The process group of a process, and whether it still runs (a zombie has ended).
bool runsingroup(const fs::path& stat, pid_t group) {
  // Read with read(2): the process may end meanwhile, and a stream would throw on that.
  int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return false;
  std::string text(buffer, static_cast<std::size_t>(got));
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  long parent = 0, pgid = 0;
  fields >> state >> parent >> pgid;
  return pgid == group && state != 'Z' && state != 'X';
}

}  // namespace

int freeport() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

bool listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return up;
}

guardedgroup::guardedgroup(const std::vector<std::string>& argv, const fs::path& cwd,
                           const std::vector<std::string>& extraenv, const fs::path& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& setting : extraenv) {
    std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(setting);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int none = ::open("/dev/null", O_RDONLY);
    int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(none, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::setpgid(pid_, pid_);

  // The guard: waits on a pipe that only this process holds open for writing; when it reads the
  // end of it (the group was stopped, or the test process died), it kills the group.
  int guard[2];
  if (::pipe2(guard, O_CLOEXEC) == 0) {
    guard_ = ::fork();
    if (guard_ == 0) {
      // Only the read end stays open here: a guard that kept another guard's write end would
      // keep that one from ever seeing its end.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != guard[0]) ::close(fd);
      }
      char c;
      while (::read(guard[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::kill(-pid_, SIGKILL);
      _exit(0);
    }
    ::close(guard[0]);
    guardpipe_ = guard[1];
  }
}

guardedgroup::~guardedgroup() {
  kill();
  if (guardpipe_ >= 0) ::close(guardpipe_);
  if (guard_ > 0) {
    while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool guardedgroup::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t ended = ::waitpid(pid_, &status, WNOHANG);
  if (ended == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -pid_;  // the group's number, for othersrunning
    return false;
  }
  return true;
}

int guardedgroup::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void guardedgroup::kill() {
  pid_t group = pid_ > 0 ? pid_ : -pid_;
  // Never a group that has ended: its number may be another's by now.
  if (group > 0 && (running() || othersrunning())) ::kill(-group, SIGKILL);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = 128 + SIGKILL;
    pid_ = -pid_;
  }
}

bool guardedgroup::othersrunning() const {
  pid_t group = pid_ > 0 ? pid_ : -pid_;
  if (group <= 0) return false;
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator("/proc", ignored)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::atoi(name.c_str()) == group) continue;
    if (runsingroup(item.path() / "stat", group)) return true;
  }
  return false;
}

void guardedgroup::stop(std::chrono::milliseconds grace) {
  if (pid_ > 0 && running()) {
    ::kill(-pid_, SIGTERM);
    wait(grace);
  }
  kill();
}

}  // namespace testsupport
