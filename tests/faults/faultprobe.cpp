// faultprobe: makes a known sequence of file calls below a folder, from itself, a forked child, a
// thread and a spawned copy of itself, and calls that must not count (the console, a pipe,
// /dev/null, /proc, a folder outside), and prints one line per counted step with its outcome:
// "STEP ok" or "STEP ENAME". The fault tracer's own test runs it under the tracer.
//
//   faultprobe DIR           (DIR empty; the probe leaves it empty)
//   faultprobe --child FILE  (the spawned copy: one write to FILE)

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

// One line for a counted step, flushed at once so that the order holds across processes.
void told(const char* step, bool ok) {
  std::printf("%s %s\n", step, ok ? "ok" : strerrorname_np(errno));
  std::fflush(stdout);
}

int openfor(const std::string& path, int flags) { return ::open(path.c_str(), flags, 0644); }

void writeonce(const char* step, const std::string& path) {
  int fd = openfor(path, O_WRONLY | O_APPEND);
  told(step, fd >= 0 && ::write(fd, "x", 1) == 1);
  if (fd >= 0) ::close(fd);
}

// Calls on things that are not the folder's: none of them may count or fail.
void uncounted(const std::string& outside) {
  int pipefd[2];
  bool ok = ::pipe(pipefd) == 0 && ::write(pipefd[1], "p", 1) == 1;
  char byte;
  ok = ok && ::read(pipefd[0], &byte, 1) == 1;
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  int null = ::open("/dev/null", O_WRONLY);
  ok = ok && null >= 0 && ::write(null, "n", 1) == 1;
  ::close(null);
  int proc = ::open("/proc/self/status", O_RDONLY);
  ok = ok && proc >= 0 && ::read(proc, &byte, 1) == 1;
  ::close(proc);
  int out = openfor(outside, O_WRONLY | O_CREAT | O_TRUNC);
  ok = ok && out >= 0 && ::write(out, "o", 1) == 1 && ::fsync(out) == 0;
  ::close(out);
  ok = ok && ::unlink(outside.c_str()) == 0;
  ok = ok && ::write(2, "", 0) == 0;
  std::printf("uncounted %s\n", ok ? "ok" : "failed");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") {
    writeonce("spawned-write", argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: faultprobe DIR\n");
    return 2;
  }
  const std::string dir = argv[1], sub = dir + "/sub", a = sub + "/a", b = sub + "/b";
  told("mkdir", ::mkdir(sub.c_str(), 0755) == 0);
  int fd = openfor(a, O_WRONLY | O_CREAT | O_TRUNC);
  told("open-write", fd >= 0);
  told("write", ::write(fd, "abc", 3) == 3);
  told("pwrite", ::pwrite(fd, "d", 1, 3) == 1);
  iovec v{const_cast<char*>("ef"), 2};
  told("writev", ::writev(fd, &v, 1) == 2);
  told("fallocate", ::fallocate(fd, 0, 0, 4096) == 0);
  told("fsync", ::fsync(fd) == 0);
  told("fdatasync", ::fdatasync(fd) == 0);
  told("sync_file_range", ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0);
  ::close(fd);
  fd = openfor(a, O_RDONLY);
  told("open-read", fd >= 0);
  char buffer[4096];
  told("read", ::read(fd, buffer, 2) == 2);
  told("pread", ::pread(fd, buffer, 2, 2) == 2);
  ::close(fd);
  int folder = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY);
  told("open-folder", folder >= 0);
  told("getdents64", ::syscall(SYS_getdents64, folder, buffer, sizeof buffer) > 0);
  // Relative to that folder, and to the working directory through "..".
  int rel = ::openat(folder, "c", O_WRONLY | O_CREAT, 0644);
  told("openat-relative", rel >= 0);
  ::close(rel);
  ::close(folder);
  // (Without the folder, which a failed mkdir leaves, the steps that need it fail, and on.)
  if (::chdir(sub.c_str()) != 0 && ::chdir(dir.c_str()) != 0) return 1;
  told("unlink-relative", ::unlink("../sub/./c") == 0);
  uncounted("/tmp/faultprobe-outside-" + std::to_string(::getpid()));

  // Another process, a thread and a spawned program count alike.
  pid_t child = ::fork();
  if (child == 0) {
    writeonce("forked-write", a);
    _exit(0);
  }
  int status;
  ::waitpid(child, &status, 0);
  std::thread([&] { writeonce("thread-write", a); }).join();
  char self[] = "/proc/self/exe", mode[] = "--child";
  std::string target = a;
  char* spawnargs[] = {self, mode, target.data(), nullptr};
  pid_t spawned;
  if (::posix_spawn(&spawned, self, nullptr, nullptr, spawnargs, environ) == 0)
    ::waitpid(spawned, &status, 0);

  told("rename", ::rename(a.c_str(), b.c_str()) == 0);
  told("unlink", ::unlink(b.c_str()) == 0);
  if (::chdir(dir.c_str()) != 0) return 1;
  told("rmdir", ::rmdir(sub.c_str()) == 0);
  return 0;
}
