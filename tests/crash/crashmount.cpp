/*
 * Runs crashfs as a child process over fresh folders and takes it down again. The constructor
 * starts it and waits for the mount to appear; it reports failure by leaving mounted_ unset, and
 * errors then gives what the child printed. The destructor stops the child and detaches what is
 * left of the mount. unavailable can be asked beforehand whether the machine has what this needs.
 */
#include "tests/crash/crashmount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace crash {

namespace fs = std::filesystem;

namespace {

constexpr long fusemagic = 0x65735546;

bool onpath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry is skipped: "/usr/bin::/sbin" tries two folders.
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// statfs also succeeds on the plain folder before the mount, so the file system type has to
// decide.
bool fusemounted(const fs::path& at) {
  struct statfs st {};
  return ::statfs(at.c_str(), &st) == 0 && st.f_type == fusemagic;
}

// Waits up to a limit for a child; true when it ended.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // An error other than an interruption, such as no such child, also counts as ended, as there
    // is nothing left to wait for.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Gives the first reason found, or an empty string when nothing is lacking.
std::string crashmount::unavailable() {
  if (::geteuid() != 0) return "the power-cut file system needs root to mount";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "the power-cut file system needs /dev/fuse";
  if (!onpath("fusermount3")) return "the power-cut file system needs fusermount3 (Debian's fuse3)";
  if (::access(testsupport::executable("crashfs").c_str(), X_OK) != 0) {
    return "crashfs was not built: it needs libfuse3 (Debian's libfuse3-dev)";
  }
  return "";
}

crashmount::crashmount()
    : backing_(dir_ / "backing"), mountpoint_(dir_ / "mount"), log_(dir_ / "changes.log") {
  fs::create_directory(backing_);
  fs::create_directory(mountpoint_);
  const std::string program = testsupport::executable("crashfs").string();
  const std::string errorfile = (dir_ / "crashfs.err").string();
  std::vector<std::string> args{program, backing_.string(), mountpoint_.string(), log_.string()};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  daemon_ = ::fork();
  if (daemon_ == 0) {
    // Ends, and so unmounts, when the test process ends whatever way it does.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; the changed parent id
    // shows it.
    if (::getppid() != parent) _exit(1);
    int in = ::open("/dev/null", O_RDONLY);
    int err = ::open(errorfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(err, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers copied from the test process.
    _exit(127);
  }
  if (daemon_ < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (fusemounted(mountpoint_)) {
      mounted_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
      // The child has been collected and its id may be reused, so the destructor must not signal
      // it.
      daemon_ = -1;
      return;
    }
    // When the 20 seconds run out, daemon_ stays set and the destructor still stops the child.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

crashmount::~crashmount() {
  if (daemon_ > 0) {
    // Its signal handler ends the session, which unmounts.
    ::kill(daemon_, SIGTERM);
    if (!reap(daemon_, std::chrono::seconds(10))) {
      ::kill(daemon_, SIGKILL);
      reap(daemon_, std::chrono::seconds(10));
    }
  }
  // Whatever is left mounted goes now (lazily, should anything still hold it), before the
  // tempdir removes the folders.
  ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

std::string crashmount::errors() const { return testsupport::readfile(dir_ / "crashfs.err"); }

}  // namespace crash
