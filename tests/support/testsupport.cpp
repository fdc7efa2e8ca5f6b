/*
 * Gives a test its surroundings and runs real programs in them. The scope classes change something
 * in the constructor and undo it in the destructor; working directory and environment belong to
 * the whole process, so guards on the same one have to end in reverse order. run prepares an
 * execvectors, forks, sends the child's output and errors through two pipes, and empties both with
 * drain before it reaps the child.
 */
#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

smallmount::smallmount(const std::filesystem::path& at, const char* size) : at_(at) {
  std::string options = std::string("size=") + size;
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

smallmount::~smallmount() {
  // MNT_DETACH takes the mount out of the tree even while files on it are open, where a plain
  // unmount would fail as busy.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

tempdir::tempdir() {
  std::string base = (std::filesystem::temp_directory_path() / "stowit-test-XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

tempdir::~tempdir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

workingdirectory::workingdirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

workingdirectory::~workingdirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

scopedenv::scopedenv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the calls below can change what getenv's pointer refers to. A variable that was
  // not set leaves previous_ empty, and the destructor then removes it.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

scopedenv::~scopedenv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string readfile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writefile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void setfiledate(const std::filesystem::path& file, int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // With -1 mktime works out whether summer time applies on that day; a fixed 0 would give 13:00
  // on the clock in summer.
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::filesystem::path executable(const std::string& name) {
  return std::filesystem::path(STOWIT_BIN_DIR) / name;
}

std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(STOWIT_SOURCE_DIR) / "tests" / relative;
}

namespace {

// Reads until every write end of the pipe is closed, then closes fd. An interrupted read is
// repeated; any other error ends the loop with the text so far.
std::string drain(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

execvectors::execvectors(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& extraenv)
    : args_(argv) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extraenv) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  for (const auto& [name, value] : env) envstrings_.push_back(name + "=" + value);
  // Pointers are taken only once envstrings_ is complete, since a push_back that moves the strings
  // could leave earlier pointers dangling.
  for (auto& s : envstrings_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
  for (auto& s : args_) argp_.push_back(s.data());
  argp_.push_back(nullptr);
}

runresult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::map<std::string, std::optional<std::string>>& extraenv) {
  // Built before fork: with other threads in the test process, the child should not allocate
  // memory before execve.
  const execvectors exec(argv, extraenv);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Nothing else of this process reaches the program: a file another thread of the test holds
    // open for writing just now would be open for writing in the program for as long as it runs.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // execve does not search PATH, so argv[0] must be a path, and a relative one counts from cwd.
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  runresult result;
  // Both pipes are read at once: a program blocked on a full error pipe would not finish its
  // output, and reading them in turn could hang.
  std::thread errreader([&] { result.errors = drain(err[0]); });
  result.output = drain(out[0]);
  errreader.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testsupport
