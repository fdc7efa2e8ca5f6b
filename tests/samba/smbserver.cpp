// A real smbd for one test, and a node that reaches the board's share through it.
#include "tests/samba/smbserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace sambatest {

namespace fs = std::filesystem;

namespace {

using testsupport::freeport;
using testsupport::listening;

constexpr const char* smbd = "/usr/sbin/smbd";
constexpr const char* smbpasswd = "/usr/bin/smbpasswd";
constexpr const char* python = "/usr/bin/python3";

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Two 64-bit draws print as 16 hex digits each, so 32 characters and the closing zero fill text
// exactly. Hex digits alone also suit the places the word goes: a password sent as one line and a
// part of a file name.
std::string randomword() {
  std::random_device seed;
  std::mt19937_64 generator(seed());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return text;
}

// Runs argv with input on its standard input and its output in logfile: its exit status.
int runwithinput(const std::vector<std::string>& argv, const std::string& input,
                 const fs::path& logfile) {
  // O_CLOEXEC keeps the write end out of the program run; holding it open itself, that program
  // would never see the end of its input. The copies dup2 makes on 0, 1 and 2 stay open across
  // exec.
  int feed[2];
  if (::pipe2(feed, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int log = ::open(logfile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(feed[0], 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // _exit leaves the parent's exit handlers and unflushed stdio buffers alone in the child.
    _exit(127);
  }
  ::close(feed[0]);
  // The input goes out in one write before the wait, so it should be small: two password lines
  // make 66 bytes, which a pipe holds without the child having read them.
  ssize_t put = ::write(feed[1], input.data(), input.size());
  ::close(feed[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Looked at only after waitpid, so that the child is reaped even when the write fell short.
  if (put != static_cast<ssize_t>(input.size())) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string missingtools() {
  if (::geteuid() != 0) return "the Samba tests need root: smbd serves a share only as root";
  for (const char* tool : {smbd, smbpasswd, python}) {
    if (!executable(tool))
      return std::string(tool) + " is missing (make deps installs samba and python3-impacket)";
  }
  // Static, so Python starts once per test process, when the checks above first pass, and later
  // calls reuse that status.
  static const int impacket = testsupport::run({python, "-c", "import impacket.smb3"}, "/").status;
  if (impacket != 0)
    return "python3-impacket is missing from /usr/bin/python3 (make deps installs it)";
  return "";
}

smbserver::smbserver(const fs::path& share, const std::vector<std::string>& settings) {
  // The name is copied out at once, since getpwuid returns storage that a later call may
  // overwrite.
  if (const passwd* me = ::getpwuid(::geteuid())) user_ = me->pw_name;
  password_ = randomword();
  // A port taken between the look and smbd's bind gives another try on another port.
  for (int attempt = 0; attempt < 3 && !started(); ++attempt) {
    // why_ keeps the reason of the last failed try even if a later one succeeds, so it means
    // something only while started() is false.
    if (start(share, settings)) return;
    stop();
  }
}

// The destructor's body runs before the members are destroyed, so smbd is stopped while its folder
// dir_ still exists.
smbserver::~smbserver() { stop(); }

// True only once the port accepts a connection. On failure it sets why_ and may leave smbd
// running, which the caller ends with stop(). Each try picks a new port and writes smb.conf again
// in the same folder.
bool smbserver::start(const fs::path& share, const std::vector<std::string>& settings) {
  const fs::path& d = dir_.path();
  for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "binddns"})
    fs::create_directories(d / sub);
  port_ = freeport();
  if (port_ == 0) {
    why_ = "no free port";
    return false;
  }
  const fs::path conf = d / "smb.conf";
  {
    // The inner block closes the stream, which puts the whole configuration in the file before
    // smbpasswd and smbd read it.
    std::ofstream out(conf);
    out << "[global]\n"
           "  server role = standalone server\n"
           "  workgroup = STOWIT\n"
           "  netbios name = STOWITTEST\n"
           "  interfaces = 127.0.0.1\n"
           "  bind interfaces only = yes\n"
           "  smb ports = "
        << port_
        << "\n"
           "  disable netbios = yes\n"
           "  lock directory = "
        << (d / "lock").string()
        << "\n"
           "  state directory = "
        << (d / "state").string()
        << "\n"
           "  cache directory = "
        << (d / "cache").string()
        << "\n"
           "  private dir = "
        << (d / "private").string()
        << "\n"
           "  pid directory = "
        << (d / "pid").string()
        << "\n"
           "  ncalrpc dir = "
        << (d / "ncalrpc").string()
        << "\n"
           "  binddns dir = "
        << (d / "binddns").string()
        << "\n"
           "  passdb backend = tdbsam:"
        << (d / "private" / "passdb.tdb").string()
        << "\n"
           "  log level = 1\n"
           "  load printers = no\n"
           "  printcap name = /dev/null\n"
           "  disable spoolss = yes\n"
           "  server min protocol = NT1\n";
    // These lines must come before the [board] heading, or they would be read as settings of the
    // share.
    for (const std::string& line : settings) out << "  " << line << "\n";
    out << "[board]\n"
           "  path = "
        << share.string()
        << "\n"
           "  read only = no\n";
  }
  const fs::path logfile = d / "smbd.log";
  // -c points smbpasswd at this smb.conf and so at its private password database, -a adds the
  // user, and -s takes the password from standard input, where it is given twice.
  if (runwithinput({smbpasswd, "-c", conf.string(), "-s", "-a", user_},
                   password_ + "\n" + password_ + "\n", logfile) != 0) {
    why_ = "smbpasswd could not add " + user_ + ": " + log();
    return false;
  }

  // Its own process group, so that the server's children are stopped with it, and gone with the
  // test process should that end first.
  smbd_ = std::make_unique<testsupport::guardedgroup>(
      std::vector<std::string>{smbd, "--foreground", "--no-process-group", "--debug-stdout", "-s",
                               conf.string()},
      d, std::vector<std::string>{}, logfile);
  if (smbd_->pid() <= 0) {
    why_ = "fork failed";
    return false;
  }

  // 200 looks 50 ms apart make the ten seconds named in the message below.
  for (int i = 0; i < 200; ++i) {
    if (listening(port_)) return true;
    if (!smbd_->running()) {
      // Dropping the group kills any children smbd left in it before the log is read.
      smbd_.reset();
      why_ = "smbd ended at once: " + log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = "smbd did not listen on port " + std::to_string(port_) + " within ten seconds: " + log();
  return false;
}

void smbserver::stop() {
  // SIGTERM first, then SIGKILL for whatever is left of the group after at most two seconds. With
  // smbd_ reset, a second stop() does nothing.
  if (smbd_) smbd_->stop(std::chrono::seconds(2));
  smbd_.reset();
}

std::string smbserver::log() const { return testsupport::readfile(dir_.path() / "smbd.log"); }

smbnode::smbnode(const smbserver& server, const std::string& dialect) {
  int in[2], out[2];
  // in carries commands to the script and out its answers. An early return leaves to_ and from_ at
  // -1 and ready_ false, so later calls to ask() just return "".
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  // The random part keeps two nodes of one dialect apart. The file lies in the server's folder, so
  // errors() should be read while the server lives.
  errorfile_ = server.folder() / ("smbnode-" + dialect + "-" + randomword().substr(0, 8) + ".err");
  const std::string script = std::string(STOWIT_SOURCE_DIR) + "/tests/samba/smbnode.py";
  const std::string port = std::to_string(server.port());
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int err = ::open(errorfile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::execl(python, python, script.c_str(), "127.0.0.1", port.c_str(), server.user().c_str(),
            "board", dialect.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
  // The password goes through the pipe because command line arguments show in the process list. It
  // has to be the first line, ahead of any command.
  send(server.password());
  ready_ = answer(30000) == "ready";
}

smbnode::~smbnode() {
  if (to_ >= 0) {
    send("quit");
    ::close(to_);
  }
  if (from_ >= 0) ::close(from_);
  if (pid_ > 0) {
    int status = 0;
    bool ended = false;
    // Up to 100 looks 20 ms apart give the script two seconds to end. Once waitpid has reaped it
    // no signal may follow, as its number could belong to another process.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

void smbnode::send(const std::string& command) {
  if (to_ < 0) return;
  std::string line = command + "\n";
  if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::close(to_);
    to_ = -1;
  }
}

// Returns one line without its newline and keeps the rest: "ok\nnext" gives "ok" and leaves "next"
// buffered. The deadline is fixed once, so neither partial reads nor interrupted polls extend it.
std::string smbnode::answer(int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // The buffer comes before the check of from_, so lines received before the script ended are
    // still handed out.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (from_ < 0) return "";
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{from_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char block[4096];
    ssize_t got = ::read(from_, block, sizeof block);
    // At the end of the output the next round finds no full line and returns ""; an unfinished
    // last line is never returned.
    if (got <= 0) {
      ::close(from_);
      from_ = -1;
      continue;
    }
    buffered_.append(block, static_cast<std::size_t>(got));
  }
}

// Answers are matched to commands by order alone, so one that arrives after a timeout is what the
// next call returns.
std::string smbnode::ask(const std::string& command, int seconds) {
  send(command);
  return answer(seconds * 1000);
}

std::string smbnode::errors() const {
  return errorfile_.empty() ? "" : testsupport::readfile(errorfile_);
}

}  // namespace sambatest
