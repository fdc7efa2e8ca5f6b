// Two binkd nodes on 127.0.0.1 for one test, each in a process group of its own.
#include "tests/mailer/binkdnode.h"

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
#include <fstream>
#include <sstream>
#include <thread>

namespace mailertest {

namespace fs = std::filesystem;

namespace {

constexpr const char* binkd = "/usr/sbin/binkd";
// The one password of the link between the two nodes.
constexpr const char* password = "sesame";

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

void removebusyflags(const fs::path& outbound) {
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(outbound, ignored)) {
    std::string ext = item.path().extension().string();
    if (ext == ".bsy" || ext == ".csy") fs::remove(item.path(), ignored);
  }
}

void writelines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const std::string& line : lines) out << line << "\n";
}

}  // namespace

std::string missingtools() {
  if (::access(binkd, X_OK) != 0) return "binkd is missing (make deps installs it)";
  return "";
}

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

boardnode::boardnode(const fs::path& folder, std::vector<std::string> settings,
                     const fs::path& path)
    : folder_(folder), settings_(std::move(settings)), path_(path) {
  fs::create_directories(folder_ / "outbound");
}

boardnode::~boardnode() { stop(); }

bool boardnode::start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (port_ == 0 || attempt > 0) port_ = freeport();
    std::vector<std::string> lines = {
        "domain fidonet " + (folder_ / "outbound").string() + " 1",
        std::string("address ") + boardaddress,
        "sysname \"Test board\"",
        "location \"Loopback\"",
        "sysop \"Sysop\"",
        "nodeinfo 115200,TCP,BINKP",
        "iport " + std::to_string(port_),
        "listen 127.0.0.1:" + std::to_string(port_),
        "log " + (folder_ / "binkd.log").string(),
        "loglevel 6",
        "conlog 0",
        "pid-file " + (folder_ / "binkd.pid").string(),
        std::string("node ") + hubaddress + " - " + password,
    };
    lines.insert(lines.end(), settings_.begin(), settings_.end());
    writelines(folder_ / "binkd.conf", lines);
    binkd_ = std::make_unique<guardedgroup>(
        std::vector<std::string>{binkd, "-s", (folder_ / "binkd.conf").string()}, folder_,
        std::vector<std::string>{"PATH=" + path_.string() + ":" + std::getenv("PATH")},
        folder_ / "console.log");
    for (int i = 0; i < 200; ++i) {
      if (listening(port_)) return true;
      if (!binkd_->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    why_ = "binkd did not listen on port " + std::to_string(port_) + ": " + log();
    binkd_.reset();
  }
  return false;
}

void boardnode::kill() {
  binkd_.reset();
  std::error_code ignored;
  fs::remove(folder_ / "binkd.pid", ignored);
  removebusyflags(folder_ / "outbound");
}

void boardnode::stop() {
  if (!binkd_) return;
  if (binkd_->running()) ::kill(binkd_->pid(), SIGTERM);
  binkd_->wait(std::chrono::seconds(5));
  binkd_.reset();
}

bool boardnode::waitidle(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (binkd_ && binkd_->othersrunning()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string boardnode::log() const { return testsupport::readfile(folder_ / "binkd.log"); }

hubnode::hubnode(const fs::path& folder, const std::string& rate) : folder_(folder), rate_(rate) {
  fs::create_directories(folder_ / "outbound");
  fs::create_directories(folder_ / "spool");
}

void hubnode::queue(const std::vector<fs::path>& files) {
  std::ofstream flo(folder_ / "outbound" / "00020003.flo", std::ios::app);
  for (const fs::path& file : files) {
    const fs::path spooled = folder_ / "spool" / std::to_string(++queued_);
    fs::create_directories(spooled);
    fs::copy_file(file, spooled / file.filename());
    // The time binkd announces the file with, as it was.
    fs::last_write_time(spooled / file.filename(), fs::last_write_time(file));
    // "^": removed once sent.
    flo << "^" << (spooled / file.filename()).string() << "\n";
  }
}

void hubnode::call() {
  std::vector<std::string> lines = {
      "domain fidonet " + (folder_ / "outbound").string() + " 1",
      std::string("address ") + hubaddress,
      "sysname \"Test hub\"",
      "location \"Loopback\"",
      "sysop \"Hub\"",
      "nodeinfo 115200,TCP,BINKP",
      "log " + (folder_ / "binkd.log").string(),
      "loglevel 6",
      "conlog 0",
      std::string("node ") + boardaddress + " 127.0.0.1:" + std::to_string(boardport_) + " " +
          password,
  };
  if (!rate_.empty()) lines.push_back("limit-rate all " + rate_ + " *");
  writelines(folder_ / "binkd.conf", lines);
  call_ = std::make_unique<guardedgroup>(
      std::vector<std::string>{binkd, "-p", (folder_ / "binkd.conf").string()}, folder_,
      std::vector<std::string>{}, folder_ / "console.log");
}

bool hubnode::waitcall(std::chrono::seconds limit) {
  if (!call_) return false;
  int status = call_->wait(limit);
  // What the call forked for its session ends with it, or soon after.
  for (int i = 0; i < 250 && call_->othersrunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status == 0;
}

void hubnode::kill() {
  call_.reset();
  removebusyflags(folder_ / "outbound");
}

bool hubnode::pending() const {
  std::ifstream flo(folder_ / "outbound" / "00020003.flo");
  std::string line;
  while (std::getline(flo, line)) {
    if (!line.empty() && line[0] != '~') return true;
  }
  return false;
}

std::string hubnode::log() const { return testsupport::readfile(folder_ / "binkd.log"); }

}  // namespace mailertest
